// An edit of a large file holds its heads and the records it changes, never
// the file: a 300 MB file (three 100 MB records, holes on disk) is read by
// its heads, one record replaced (or every head rewritten and the records
// reordered), and the new file written, by the kernel's copy and through the
// copy buffer, within a bound far below the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "allocation_meter.h"
#include "datfile/byte_source.h"
#include "datfile/dat_archive.h"
#include "datfile/dat_edit.h"
#include "datfile/dat_writer.h"
#include "fixtures.h"

namespace {

using datfile::ByteSource;
using datfile::DatRecord;
using datfile::DatWriter;
using velmora_test::AllocationMeter;
using velmora_test::TempDir;

constexpr std::int64_t kRecordSize = std::int64_t{100} << 20;
constexpr int kRecords = 3;
constexpr std::size_t kMemoryBound = std::size_t{64} << 20;

// A head of a raw format 25 record of kRecordSize bytes; its pixels are a
// hole.
std::vector<std::uint8_t> LargeRecordHead(std::uint16_t image) {
  DatRecord record;
  record.ImageFormat = datfile::kFormat25;
  record.GroupId = 1;
  record.ImageId = image;
  record.width = 5120;
  record.height = static_cast<std::int32_t>((kRecordSize - datfile::kRecordHeadSize) / (4 * 5120));
  record.ColourCount = 0;
  record.PayloadLength = static_cast<std::int32_t>(kRecordSize - datfile::kRecordLeadIn);
  return DatWriter::RecordBytes(record);
}

bool WriteLargeFile(const std::filesystem::path& path) {
  std::fstream file(path, std::ios::binary | std::ios::out | std::ios::trunc);
  const std::vector<std::uint8_t> header = DatWriter::HeaderBytes(1, kRecords);
  file.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  const std::vector<std::uint8_t> table(24, 0);
  file.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
  const std::int64_t records_at = datfile::kFileHeaderSize + datfile::kGroupRecordSize;
  for (int k = 0; k < kRecords; ++k) {
    const std::vector<std::uint8_t> head = LargeRecordHead(static_cast<std::uint16_t>(k));
    file.seekp(records_at + k * kRecordSize);
    file.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  }
  file.close();
  std::error_code error;
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(records_at + kRecords * kRecordSize), error);
  return file && !error;
}

// A source that is not a file to the writer: its copies go through the
// buffer, as on systems without a kernel copy.
class Forwarding final : public ByteSource {
 public:
  explicit Forwarding(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {}
  std::int64_t size() const override { return inner_->size(); }
  std::int64_t ReadAt(std::int64_t offset, void* dst, std::size_t n) override {
    return inner_->ReadAt(offset, dst, n);
  }

 private:
  std::unique_ptr<ByteSource> inner_;
};

TEST(StreamingEdit, HoldsTheHeadsAndTheNewRecordNotTheFile) {
  TempDir dir;
  const std::filesystem::path path = dir / "large.dat";
  if (!WriteLargeFile(path)) GTEST_SKIP() << "the file system cannot hold a 300 MB sparse file";
  const std::vector<std::uint8_t> new_record =
      DatWriter::RecordBytes([] {
        DatRecord record;
        record.ImageFormat = datfile::kFormat25;
        record.GroupId = 1;
        record.ImageId = 1;
        record.width = 512;
        record.height = 512;
        record.ColourCount = 0;
        record.pixels.assign(std::size_t{512} * 512 * 4, 0x5A);
        return record;
      }());

  // Each edit, and the image numbers of the new file's three records.
  struct Edit {
    const char* name;
    void (*apply)(datfile::DatEditPlan& plan, const std::vector<std::uint8_t>& new_record);
    std::int64_t size;
    std::uint16_t images[3];
  };
  const Edit edits[] = {
      {"one record replaced",
       [](datfile::DatEditPlan& plan, const std::vector<std::uint8_t>& record) { plan.Replace(1, record); },
       datfile::kFileHeaderSize + datfile::kGroupRecordSize + 2 * kRecordSize +
           static_cast<std::int64_t>(new_record.size()),
       {0, 1, 2}},
      {"heads rewritten, records reversed",
       [](datfile::DatEditPlan& plan, const std::vector<std::uint8_t>&) {
         for (std::size_t k = 0; k < 3; ++k) {
           plan.SetHead(k, {1, static_cast<std::uint16_t>(10 + k), 5, -5});
         }
         EXPECT_TRUE(plan.Reorder(std::vector<std::size_t>{2, 1, 0}));
       },
       datfile::kFileHeaderSize + datfile::kGroupRecordSize + 3 * kRecordSize,
       {12, 11, 10}},
  };
  for (const Edit& edit : edits) {
    for (const bool through_buffer : {false, true}) {
      SCOPED_TRACE(edit.name);
      SCOPED_TRACE(through_buffer ? "through the buffer" : "the kernel's copy");
      const std::filesystem::path out = dir / "out.dat";
      std::size_t peak = 0;
      datfile::DatWriteResult result;
      {
        const AllocationMeter meter;
        std::unique_ptr<ByteSource> source = datfile::OpenFileSource(path);
        ASSERT_TRUE(source);
        if (through_buffer) source = std::make_unique<Forwarding>(std::move(source));
        const auto layout = datfile::ReadDatArchive(*source);
        ASSERT_TRUE(layout.ok());
        datfile::DatEditPlan plan(layout.value);
        edit.apply(plan, new_record);
        result = datfile::WriteDatArchive(std::move(source), plan, out, {}, datfile::SyncMode::Deferred);
        peak = meter.peak_bytes();
      }
      ASSERT_TRUE(result.ok()) << result.file.Message();
      EXPECT_LT(peak, kMemoryBound) << peak << " bytes at the peak";
      EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(out)), edit.size);
      // Each record, copied, still starts with its head.
      const auto layout = datfile::ReadDatArchive(*datfile::OpenFileSource(out));
      ASSERT_TRUE(layout.ok());
      ASSERT_EQ(layout.value.records.size(), 3u);
      for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(layout.value.records[k].head.ImageId, edit.images[k]);
      std::filesystem::remove(out);
    }
  }
}

}  // namespace
