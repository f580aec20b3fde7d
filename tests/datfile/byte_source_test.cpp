// The record walk over its two sources: a span of memory gives exactly what
// the same bytes give as a file, at every truncation and for broken chains;
// and a file whose records each outgrow the read window costs one system read
// per record head.
#include "datfile/byte_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "datfile/dat_writer.h"
#include "fixtures.h"

namespace datfile {
namespace {

using velmora_test::TempDir;

DatRecord Record(std::uint16_t group, std::uint16_t image, std::uint16_t format, tPAL palette,
                 tPIX pixels) {
  DatRecord record;
  record.ImageFormat = format;
  record.GroupId = group;
  record.ImageId = image;
  record.width = 4;
  record.height = 2;
  record.palette = std::move(palette);
  record.pixels = std::move(pixels);
  return record;
}

void ExpectSameEntries(const std::vector<DatImageEntry>& a, const std::vector<DatImageEntry>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].ordinal, b[k].ordinal);
    EXPECT_EQ(a[k].GroupId, b[k].GroupId);
    EXPECT_EQ(a[k].ImageId, b[k].ImageId);
    EXPECT_EQ(a[k].ImageFormat, b[k].ImageFormat);
    EXPECT_EQ(a[k].ColourCount, b[k].ColourCount);
    EXPECT_EQ(a[k].PixelDataLength, b[k].PixelDataLength);
    EXPECT_EQ(a[k].offset, b[k].offset);
  }
}

void ExpectSameImage(const Result<DatImage>& a, const Result<DatImage>& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.value.ImageFormat, b.value.ImageFormat);
  EXPECT_EQ(a.value.ColourCount, b.value.ColourCount);
  EXPECT_EQ(a.value.palette, b.value.palette);
  EXPECT_EQ(a.value.pixels, b.value.pixels);
}

// Every entry point on the bytes as a file and as a span, for the whole file
// and every prefix of it: the listing, a lookup of each listed pair and of an
// absent one, and a read at each listed offset.
TEST(MemorySource, AgreesWithTheFileAtEveryTruncation) {
  DatWriter writer;
  writer.AddGroupRecords(2);
  writer.AddRecord(Record(1, 1, kFormat7, {0x0000FF, 0x00FF00}, {1, 0x81, 1}));
  writer.AddRecord(Record(1, 2, kFormat24, {0x123456}, {0, 255, 0, 0}));
  writer.AddRecord(Record(2, 1, kFormat23, {0xFFFFFF, 0, 0x808080}, {2, 0x82, 7, 2, 9, 1}));
  const std::vector<std::uint8_t> bytes = writer.Bytes();
  TempDir dir;
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    const auto path = dir / "cut.dat";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(prefix.data()),
               static_cast<std::streamsize>(prefix.size()));
    const auto from_file = ReadDatDirectory(path);
    const auto from_memory = ReadDatDirectory(std::span<const std::uint8_t>(prefix));
    EXPECT_EQ(from_memory.status, from_file.status);
    ExpectSameEntries(from_memory.value, from_file.value);
    for (const DatImageEntry& entry : from_file.value) {
      ExpectSameImage(ReadDatImage(std::span<const std::uint8_t>(prefix), entry.GroupId, entry.ImageId),
                      ReadDatImage(path, entry.GroupId, entry.ImageId));
      ExpectSameImage(ReadDatImageAt(std::span<const std::uint8_t>(prefix), entry),
                      ReadDatImageAt(path, entry));
    }
    ExpectSameImage(ReadDatImage(std::span<const std::uint8_t>(prefix), 9, 9),
                    ReadDatImage(path, 9, 9));
  }
}

TEST(MemorySource, ReadsOnlyInsideTheSpan) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
  MemorySource source(bytes);
  std::uint8_t out[8] = {};
  struct Case {
    std::int64_t offset;
    std::size_t n;
    std::int64_t got;
  };
  for (const Case& c : {Case{0, 5, 5}, Case{3, 8, 2}, Case{5, 1, 0}, Case{-1, 2, 0},
                        Case{1, 0, 0}, Case{std::int64_t{1} << 40, 4, 0}}) {
    EXPECT_EQ(source.ReadAt(c.offset, out, c.n), c.got) << c.offset << " " << c.n;
  }
  EXPECT_EQ(source.ReadAt(3, out, 8), 2);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(source.backing_reads(), 0);
}

// Records whose payloads outgrow the one-page window: each head is one read,
// whatever the payloads hold. A file of small records shares reads between
// heads, and one of records about half a page each grows the window to
// 64 KiB, some 30 heads a read.
TEST(FileSource, OneSystemReadPerRecordHeadOfLargeRecords) {
  struct Case {
    const char* name;
    std::size_t payload;
    int records;
    std::int64_t most_reads;  // the header shares its read with the first head
  };
  for (const Case& c : {Case{"large", 9000, 40, 40}, Case{"small", 10, 40, 3},
                        Case{"half a page", 2000, 600, 30}}) {
    SCOPED_TRACE(c.name);
    DatWriter writer;
    for (int k = 0; k < c.records; ++k) {
      writer.AddRecord(Record(1, static_cast<std::uint16_t>(k), kFormat24, {},
                              tPIX(c.payload, static_cast<std::uint8_t>(k))));
    }
    TempDir dir;
    ASSERT_TRUE(writer.WriteFile(dir / "records.dat"));
    const std::unique_ptr<ByteSource> file = OpenFileSource(dir / "records.dat");
    ASSERT_NE(file, nullptr);
    const auto listing = ReadDatDirectory(*file);
    ASSERT_TRUE(listing.ok());
    ASSERT_EQ(listing.value.size(), static_cast<std::size_t>(c.records));
    EXPECT_LE(file->backing_reads(), c.most_reads);
    EXPECT_GE(file->backing_reads(), 1);
  }
  TempDir dir;
  EXPECT_EQ(OpenFileSource(dir / "missing.dat"), nullptr);
  EXPECT_EQ(OpenFileSource(dir.path()), nullptr);
}

}  // namespace
}  // namespace datfile
