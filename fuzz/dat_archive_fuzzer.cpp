// The heads reader of .dat files (header, group table, record chain)
// and the checker and writer built on it, fed the input as bytes. Besides
// memory safety it checks what editing relies on: every record read lies
// inside the input and follows the one before, a file that cannot be walked
// always has a finding, and rewriting a walked file is stable: the file
// written reads back to the same records, and writing it again gives the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "datfile/dat_archive.h"
#include "fuzz_check.h"

namespace {

using datfile::DatArchiveRecord;
using datfile::DatStatus;

void CheckRewrite(std::span<const std::uint8_t> input, const datfile::DatArchiveLayout& layout) {
  const datfile::DatArchiveBuild build = datfile::BuildDatArchive(datfile::EntriesOf(layout, input));
  if (build.status != datfile::ArchiveWriteStatus::Ok) {
    FUZZ_CHECK(build.bytes.empty());
    return;
  }
  const auto again = datfile::ReadDatArchive(build.bytes);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.value.records.size() == layout.records.size());
  for (std::size_t k = 0; k < layout.records.size(); ++k) {
    const DatArchiveRecord& before = layout.records[k];
    const DatArchiveRecord& after = again.value.records[k];
    FUZZ_CHECK(before.size == after.size);
    const auto old_bytes = input.subspan(static_cast<std::size_t>(before.offset), static_cast<std::size_t>(before.size));
    const auto new_bytes = std::span<const std::uint8_t>(build.bytes).subspan(
        static_cast<std::size_t>(after.offset), static_cast<std::size_t>(after.size));
    FUZZ_CHECK(std::equal(old_bytes.begin(), old_bytes.end(), new_bytes.begin()));
  }
  // The header and table the writer fills are the ones it reads back: a
  // second rewrite changes nothing.
  const datfile::DatArchiveBuild second = datfile::BuildDatArchive(datfile::EntriesOf(again.value, build.bytes));
  FUZZ_CHECK(second.status == datfile::ArchiveWriteStatus::Ok && second.bytes == build.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto read = datfile::ReadDatArchive(input);
  FUZZ_CHECK(read.value.file_size == static_cast<std::int64_t>(size));
  std::int64_t next = datfile::kFileHeaderSize +
                      datfile::kGroupRecordSize * static_cast<std::int64_t>(read.value.groups.size());
  for (const DatArchiveRecord& record : read.value.records) {
    FUZZ_CHECK(record.offset == next);
    FUZZ_CHECK(record.size >= datfile::kRecordHeadSize && record.offset + record.size <= static_cast<std::int64_t>(size));
    next = record.offset + record.size;
  }
  if (read.ok()) {
    FUZZ_CHECK(read.value.records.size() == (std::size_t{data[12]} | std::size_t{data[13]} << 8));
  }

  const std::vector<datfile::DatFinding> findings = datfile::CheckDatArchive(input);
  if (!read.ok()) FUZZ_CHECK(!findings.empty());
  for (const datfile::DatFinding& finding : findings) FUZZ_CHECK(!finding.text.empty());

  if (read.ok()) CheckRewrite(input, read.value);
  return 0;
}
