/*
 * Builds .dat files on disk, mostly with DatWriter, and checks what ReadDatDirectory, ReadDatImage
 * and ReadDatImageAt make of them. The usual path is that Record makes a small consistent record,
 * a test overrides a field or two, the writer lays out the file, and the readers must return exact
 * entries or an exact DatStatus. The expected offsets follow from one layout: a 34-byte header, 24
 * bytes per group record, then chained image records of 62 bytes plus three per colour plus the
 * pixel bytes. PayloadLength leaves out the first 18 bytes of a record, so the next one starts
 * PayloadLength + 18 further on.
 */
#include "datfile/dat_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "datfile/dat_writer.h"
#include "fixtures.h"

namespace datfile {
namespace {

using velmora_test::TempDir;

// With the default palette and pixels a record takes 62 + 2 * 3 + 3 = 71 bytes on disk, and the
// literal offsets in the listing cases depend on that. ColourCount, PayloadLength and
// PixelDataOffset stay unset here, which lets the writer derive them from the palette and pixels;
// a test sets them only when the record must disagree with its own contents.
DatRecord Record(std::uint16_t group, std::uint16_t image, std::uint16_t format = kFormat7,
                 tPAL palette = {0x0000FF, 0x00FF00}, tPIX pixels = {1, 0x81, 1}) {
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

// Bypasses DatWriter so that a file can end in the middle of a structure. The stream is a
// temporary, closed at the end of the statement, so the bytes are out before a reader opens the
// path. A failed write is not reported here and would show only in the expectations that follow.
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct ListingCase {
  const char* name;
  DatWriter writer;
  // Filled by position: {2, 0, 7, 4, 2, 7, 2, 3, 177} is ordinal 2, group 0, image 7, size 4 x 2,
  // format 7, two colours, three pixel bytes, record at byte 177.
  std::vector<DatImageEntry> expected;
};

TEST(ReadDatDirectory, ListsEveryRecordInFileOrder) {
  // Listing does not judge a record: a negative width and an unknown format must come through
  // unchanged. 70000 does not fit in 16 bits, so a narrower read of the height would show.
  DatRecord wide = Record(1, 1, 99);
  wide.width = -3;
  wide.height = 70000;
  // Three group records put the first image record at 34 + 3 * 24 = 106, and steps of 71 bytes
  // give 177 and 248. Without groups the chain starts right after the header, at 34.
  const std::vector<ListingCase> cases = {
      {"no images", DatWriter().AddGroupRecords(2), {}},
      {"no groups, first record at 34", DatWriter().AddRecord(Record(3, 4)), {{1, 3, 4, 4, 2, 7, 2, 3, 34}}},
      {"ordinal is the position, not ImageId",
       DatWriter().AddGroupRecords(3).AddRecord(Record(0, 5)).AddRecord(Record(0, 7)).AddRecord(
           Record(0, 9, kFormat24)),
       {{1, 0, 5, 4, 2, 7, 2, 3, 106}, {2, 0, 7, 4, 2, 7, 2, 3, 177},
        {3, 0, 9, 4, 2, 24, 2, 3, 248}}},
      {"repeated pair listed twice",
       DatWriter().AddRecord(Record(2, 2)).AddRecord(Record(2, 2, kFormat23)),
       {{1, 2, 2, 4, 2, 7, 2, 3, 34}, {2, 2, 2, 4, 2, 23, 2, 3, 105}}},
      {"unknown format and odd sizes passed on as read", DatWriter().AddRecord(wide),
       {{1, 1, 1, -3, 70000, 99, 2, 3, 34}}},
      {"ids compare as unsigned", DatWriter().AddRecord(Record(0xFFFF, 0x8000)),
       {{1, 0xFFFF, 0x8000, 4, 2, 7, 2, 3, 34}}},
  };
  TempDir dir;
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses the same a.dat, so the test relies on WriteFile replacing the earlier
    // content rather than adding to it.
    ASSERT_TRUE(c.writer.WriteFile(dir / "a.dat"));
    const auto listing = ReadDatDirectory(dir / "a.dat");
    EXPECT_EQ(listing.status, DatStatus::Ok);
    ASSERT_EQ(listing.value.size(), c.expected.size());
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
      const DatImageEntry& got = listing.value[k];
      const DatImageEntry& want = c.expected[k];
      EXPECT_EQ(got.ordinal, want.ordinal);
      EXPECT_EQ(got.GroupId, want.GroupId);
      EXPECT_EQ(got.ImageId, want.ImageId);
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.height, want.height);
      EXPECT_EQ(got.ImageFormat, want.ImageFormat);
      EXPECT_EQ(got.ColourCount, want.ColourCount);
      EXPECT_EQ(got.PixelDataLength, want.PixelDataLength);
      EXPECT_EQ(got.offset, want.offset);
    }
  }
}

TEST(ReadDatImage, FindsTheFirstRecordWithThePair) {
  TempDir dir;
  // The two (2, 2) records differ in format, palette and pixels, so the result tells which one was
  // taken: the later one would give format 24, no palette and the single byte 5.
  ASSERT_TRUE(DatWriter()
                  .AddGroupRecords(1)
                  .AddRecord(Record(1, 1, kFormat7, {0x010203}, {1, 1}))
                  .AddRecord(Record(2, 2, 99, {0x040506, 0x070809}, {9, 8, 7}))
                  .AddRecord(Record(2, 2, kFormat24, {}, {5}))
                  .AddRecord(Record(3, 3, kFormat24, {}, {6, 6}))
                  .WriteFile(dir / "a.dat"));

  const auto repeated = ReadDatImage(dir / "a.dat", 2, 2);
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated.value.ImageFormat, 99);  // unknown formats are found like any other
  EXPECT_EQ(repeated.value.palette, (tPAL{0x040506, 0x070809}));
  EXPECT_EQ(repeated.value.pixels, (tPIX{9, 8, 7}));

  // An empty palette is valid for format 24 too: the pixel bytes then follow the head directly,
  // and the lookup still succeeds.
  const auto no_palette = ReadDatImage(dir / "a.dat", 3, 3);
  ASSERT_TRUE(no_palette.ok());
  EXPECT_TRUE(no_palette.value.palette.empty());
  EXPECT_EQ(no_palette.value.pixels, (tPIX{6, 6}));
  EXPECT_EQ(no_palette.value.width, 4);
  EXPECT_EQ(no_palette.value.height, 2);

  // Both ids must match in the same record. Group 3 and image 2 each occur in the file, but never
  // together, and NotFound is the answer once the whole chain has been walked.
  EXPECT_EQ(ReadDatImage(dir / "a.dat", 3, 2).status, DatStatus::NotFound);
  EXPECT_EQ(ReadDatImage(dir / "a.dat", 1, 2).status, DatStatus::NotFound);
}

TEST(ReadDatImage, Format25HasNoPaletteWhateverItsColourCount) {
  // Format 25's ColourCount selects its encoding (0 raw or BC7, 1 LZMA, 2 BC3,
  // 3 BC5, others unknown): its pixel data always starts right after the
  // head. The same count on other formats is that many colours.
  const tPIX pixels = {0x5D, 0, 0, 1, 0, 7, 8, 9, 10, 11, 12};
  // If the count were taken as a palette size, 1, 2 and 3 would shift the pixel data by 3, 6 and 9
  // bytes, while -5 and 0x7FFFFFFF would be refused outright. Each must instead come back
  // unchanged beside the same eleven pixel bytes.
  for (const std::int32_t count : {0, 1, 2, 3, 4, -5, 0x7FFFFFFF}) {
    SCOPED_TRACE(count);
    DatRecord format25 = Record(1, 1, kFormat25, {}, pixels);
    format25.ColourCount = count;
    TempDir dir;
    // The second record shows that the exemption belongs to format 25 alone, since its one colour
    // is read as a palette. It also shows that the chain ignores ColourCount: PayloadLength is 44
    // + 11 = 55 whatever the count says.
    ASSERT_TRUE(DatWriter()
                    .AddRecord(format25)
                    .AddRecord(Record(1, 2, kFormat24, {0x0A0B0C}, {1, 2}))
                    .WriteFile(dir / "a.dat"));
    const auto image = ReadDatImage(dir / "a.dat", 1, 1);
    ASSERT_TRUE(image.ok()) << static_cast<int>(image.status);
    EXPECT_EQ(image.value.ColourCount, count);
    EXPECT_TRUE(image.value.palette.empty());
    EXPECT_EQ(image.value.pixels, pixels);
    const auto one_colour = ReadDatImage(dir / "a.dat", 1, 2);
    ASSERT_TRUE(one_colour.ok());
    EXPECT_EQ(one_colour.value.ColourCount, 1);
    EXPECT_EQ(one_colour.value.palette, tPAL{0x0A0B0C});
    EXPECT_EQ(one_colour.value.pixels, (tPIX{1, 2}));
  }
}

TEST(ReadDatImage, ReadsPixelLengthFromTheHeadNotFromPixelDataOffsetPosition) {
  // The pixel data is read right after the palette, PayloadLength -
  // PixelDataOffset bytes long, even when PixelDataOffset is inconsistent.
  DatRecord record = Record(1, 1, kFormat24, {0x1, 0x2}, {10, 11, 12, 13, 14, 15});
  // PayloadLength is 44 + 6 + 6 = 56, so the length becomes 56 - 52 = 4 and the last two bytes are
  // left out. A reader that jumped to PixelDataOffset would skip two bytes and begin at 12 instead
  // of 10.
  record.PixelDataOffset = 44 + 6 + 2;
  TempDir dir;
  ASSERT_TRUE(DatWriter().AddRecord(record).AddRecord(Record(1, 2)).WriteFile(dir / "a.dat"));
  const auto image = ReadDatImage(dir / "a.dat", 1, 1);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image.value.pixels, (tPIX{10, 11, 12, 13}));
  // The chain still follows PayloadLength.
  EXPECT_TRUE(ReadDatImage(dir / "a.dat", 1, 2).ok());
}

TEST(ReadDatFiles, UnopenablePathsYieldNothing) {
  TempDir dir;
  // A directory needs its own case because on some platforms, Linux among them, opening one for
  // reading can succeed and only the first read fails. It must still be reported as OpenFailed,
  // not as a truncated header.
  std::filesystem::create_directory(dir / "folder.dat");
  for (const auto& path : {dir / "missing.dat", dir / "folder.dat"}) {
    SCOPED_TRACE(path.string());
    const auto listing = ReadDatDirectory(path);
    EXPECT_EQ(listing.status, DatStatus::OpenFailed);
    EXPECT_TRUE(listing.value.empty());
    EXPECT_EQ(ReadDatImage(path, 0, 0).status, DatStatus::OpenFailed);
  }
}

// An empty optional leaves the field to the writer, so each case falsifies only the fields it
// names and the rest of the record stays consistent.
struct BrokenRecordCase {
  const char* name;
  std::optional<std::int32_t> colour_count;
  std::optional<std::int32_t> payload_length;
  std::optional<std::uint32_t> pixel_data_offset;
  DatStatus expected;
};

TEST(ReadDatImage, BrokenCountsFindNothingWithoutAllocatingThem) {
  // The record under test has one colour and three pixel bytes, and another
  // record follows it up to the end of the file.
  const auto rest = static_cast<std::int32_t>(DatWriter::RecordBytes(Record(1, 2)).size());
  const std::vector<BrokenRecordCase> cases = {
      {"negative colour count", -1, {}, {}, DatStatus::BadColourCount},
      {"colour count past the file", 0x7FFFFFFF, {}, {}, DatStatus::TruncatedPalette},
      {"negative pixel length", {}, {}, 0x7FFFFFF0u, DatStatus::BadPixelLength},
      {"pixel length past the file", {}, 0x7FFFFFFF, {}, DatStatus::TruncatedPixels},
      {"pixel length one byte past the file", {}, 44 + 3 + 3 + rest + 1, {}, DatStatus::TruncatedPixels},
      {"huge offset wraps to a small length", {}, 10, 0xFFFFFFFEu, DatStatus::Ok},
  };
  TempDir dir;
  for (const BrokenRecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    DatRecord record = Record(1, 1, kFormat7, {0x1}, {1, 2, 3});
    record.ColourCount = c.colour_count;
    record.PayloadLength = c.payload_length;
    record.PixelDataOffset = c.pixel_data_offset;
    ASSERT_TRUE(DatWriter().AddRecord(record).AddRecord(Record(1, 2)).WriteFile(dir / "a.dat"));
    const auto image = ReadDatImage(dir / "a.dat", 1, 1);
    EXPECT_EQ(image.status, c.expected);
    // The accepted case asks for twelve bytes although the record has three of its own, so the
    // read runs on into the next record. The bound on the pixel length is the end of the file, not
    // the start of the following record.
    if (c.expected == DatStatus::Ok) {
      EXPECT_EQ(image.value.pixels.size(), 12u);  // 10 - (2^32 - 2), in 32 bits
    } else {
      // A refused image carries no partial data, even where the palette could have been read
      // before the pixel length failed.
      EXPECT_TRUE(image.value.pixels.empty());
      EXPECT_TRUE(image.value.palette.empty());
    }
  }
}

// Cuts a valid file at every length and checks that listing and lookup stop
// at the right boundary with the right status.
TEST(ReadDatFiles, TruncationAtEveryByte) {
  DatWriter writer;
  writer.AddGroupRecords(2)
      .AddRecord(Record(1, 1, kFormat7, {0x1, 0x2}, {1, 0x81, 1}))
      .AddRecord(Record(1, 2, kFormat24, {0x3}, {0, 255, 0, 128}));
  const std::vector<std::uint8_t> full = writer.Bytes();
  // With these records the boundaries are 82, 144, 150, 153, 215 and 218, and the file ends at
  // 222. The assertion on the full size catches a changed layout before the loop would report it
  // as hundreds of wrong statuses.
  const std::int64_t groups_end = 34 + 2 * 24;
  const std::int64_t first_palette = groups_end + 62;
  const std::int64_t first_pixels = first_palette + 6;
  const std::int64_t second_head = first_pixels + 3;
  const std::int64_t second_palette = second_head + 62;
  const std::int64_t second_pixels = second_palette + 3;
  ASSERT_EQ(static_cast<std::int64_t>(full.size()), second_pixels + 4);

  TempDir dir;
  // The loop includes the full size, so its last round is the uncut file, where the listing and
  // both lookups must be Ok.
  for (std::int64_t cut = 0; cut <= static_cast<std::int64_t>(full.size()); ++cut) {
    SCOPED_TRACE(cut);
    WriteBytes(dir / "cut.dat", {full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)});
    const auto listing = ReadDatDirectory(dir / "cut.dat");
    const auto first = ReadDatImage(dir / "cut.dat", 1, 1);
    const auto second = ReadDatImage(dir / "cut.dat", 1, 2);

    DatStatus list_status = DatStatus::Ok;
    std::size_t listed = 2;
    // A cut exactly on a boundary leaves the part before it whole: at 82 the groups are complete
    // and the missing part is the first record head. Listing needs only the heads, so from 144 on
    // the first record is listed even though its palette is gone.
    if (cut < 34) {
      list_status = DatStatus::TruncatedHeader, listed = 0;
    } else if (cut < groups_end) {
      list_status = DatStatus::TruncatedGroups, listed = 0;
    } else if (cut < first_palette) {
      list_status = DatStatus::TruncatedRecordHead, listed = 0;
    } else if (cut < second_palette) {
      list_status = DatStatus::TruncatedRecordHead, listed = 1;
    }
    EXPECT_EQ(listing.status, list_status);
    EXPECT_EQ(listing.value.size(), listed);

    // A lookup stops at its record, so damage further on does not affect it. At a cut of 160, for
    // example, the listing ends with TruncatedRecordHead but the first image still reads as Ok.
    DatStatus first_status = listed >= 1 ? DatStatus::Ok : list_status;
    if (listed >= 1 && cut < first_pixels) first_status = DatStatus::TruncatedPalette;
    else if (listed >= 1 && cut < second_head) first_status = DatStatus::TruncatedPixels;
    EXPECT_EQ(first.status, first_status);

    DatStatus second_status = listed == 2 ? DatStatus::Ok : list_status;
    if (listed == 2 && cut < second_pixels) second_status = DatStatus::TruncatedPalette;
    else if (listed == 2 && cut < second_pixels + 4) second_status = DatStatus::TruncatedPixels;
    EXPECT_EQ(second.status, second_status);
  }
}

TEST(ReadDatFiles, ManyRecordsAcrossReadWindows) {
  // Payloads from a few bytes to well over the reader's window, so record
  // heads fall inside, across and beyond buffered windows.
  DatWriter writer;
  std::vector<std::size_t> sizes;
  for (int k = 0; k < 600; ++k) {
    // Every seventh record has 70000 bytes or more, the others fewer than 500, and k = 500 gives
    // an empty one because 18500 is a multiple of 500.
    const std::size_t size = (k % 7 == 0) ? 70000 + k : (k * 37) % 500;
    sizes.push_back(size);
    writer.AddRecord(Record(static_cast<std::uint16_t>(k / 100), static_cast<std::uint16_t>(k),
                            kFormat24, {}, tPIX(size, static_cast<std::uint8_t>(k))));
  }
  TempDir dir;
  ASSERT_TRUE(writer.WriteFile(dir / "many.dat"));
  const auto listing = ReadDatDirectory(dir / "many.dat");
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ(listing.value.size(), 600u);
  for (int k = 0; k < 600; ++k) EXPECT_EQ(listing.value[k].ImageId, k);
  // The sample takes the large records 0 and 7, the small one right after a large one, and the
  // last two of the chain. Each is filled with its own index modulo 256, so bytes taken from a
  // neighbour would not match.
  for (int k : {0, 7, 8, 299, 598, 599}) {
    const auto image = ReadDatImage(dir / "many.dat", static_cast<std::uint16_t>(k / 100),
                                    static_cast<std::uint16_t>(k));
    ASSERT_TRUE(image.ok()) << k;
    EXPECT_EQ(image.value.pixels, tPIX(sizes[k], static_cast<std::uint8_t>(k))) << k;
  }
}

TEST(ReadDatFiles, ChainPastFourGigabytesInASparseFile) {
  // Four records of ~2 GB payloads: the last head sits beyond 2^32. Only the
  // heads are written; the payloads are holes.
  constexpr std::int32_t kPayload = 2'000'000'000;
  TempDir dir;
  const auto path = dir / "sparse.dat";
  std::int64_t offsets[4];
  {
    std::ofstream file(path, std::ios::binary);
    const auto header = DatWriter::HeaderBytes(0, 4);
    file.write(reinterpret_cast<const char*>(header.data()), header.size());
    std::int64_t offset = kFileHeaderSize;
    for (int k = 0; k < 4; ++k) {
      DatRecord record = Record(7, static_cast<std::uint16_t>(k), kFormat24, {0x123456}, {});
      // The first three records claim 2 GB but put only 65 bytes on disk, the head and one colour.
      // The last one keeps its true length, because nothing after it extends the file and its
      // pixels must really be there.
      if (k < 3) record.PayloadLength = kPayload;
      else record.pixels = {0, 255};
      const auto bytes = DatWriter::RecordBytes(record);
      file.seekp(offset);
      file.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      offsets[k] = offset;
      offset += std::int64_t{kPayload} + kRecordLeadIn;
    }
    ASSERT_TRUE(file.good()) << "the file system refused a sparse file";
  }
  // The last offset is 34 + 3 * 2,000,000,018 = 6,000,000,088. The assertion keeps the test
  // meaningful if kPayload is lowered: below 2^32 a 32-bit offset would pass unnoticed.
  ASSERT_GT(offsets[3], std::int64_t{1} << 32);
  const auto listing = ReadDatDirectory(path);
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ(listing.value.size(), 4u);
  EXPECT_EQ(listing.value[3].ImageId, 3);
  const auto last = ReadDatImage(path, 7, 3);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last.value.palette, tPAL{0x123456});
  EXPECT_EQ(last.value.pixels, (tPIX{0, 255}));
}

TEST(ReadDatDirectory, HugeClaimsEndAtTheFileEnd) {
  // 65,535 records of 2^31 - 1 bytes each: the second head lies past the end.
  DatRecord record = Record(1, 1);
  // The second head would start at 34 + 2,147,483,647 + 18, which no longer fits in a signed
  // 32-bit integer, so the step has to be added in 64 bits.
  record.PayloadLength = 0x7FFFFFFF;
  TempDir dir;
  ASSERT_TRUE(DatWriter().AddRecord(record).SetImageCount(0xFFFF).WriteFile(dir / "a.dat"));
  const auto listing = ReadDatDirectory(dir / "a.dat");
  EXPECT_EQ(listing.status, DatStatus::TruncatedRecordHead);
  EXPECT_EQ(listing.value.size(), 1u);
  // The pair is absent, but the chain breaks before that can be known, so the lookup reports the
  // break and not NotFound.
  EXPECT_EQ(ReadDatImage(dir / "a.dat", 9, 9).status, DatStatus::TruncatedRecordHead);
}

TEST(ReadDatDirectory, NegativePayloadStepsBackAndIsBoundedByTheCount) {
  // PayloadLength -18 makes every record point at itself.
  DatRecord record = Record(1, 1);
  // The step is PayloadLength + 18, here zero, so only the image count ends the walk. The same
  // record is listed 1000 times, with the ordinal still rising.
  record.PayloadLength = -18;
  TempDir dir;
  ASSERT_TRUE(DatWriter().AddRecord(record).SetImageCount(1000).WriteFile(dir / "a.dat"));
  const auto listing = ReadDatDirectory(dir / "a.dat");
  EXPECT_TRUE(listing.ok());
  EXPECT_EQ(listing.value.size(), 1000u);
  EXPECT_EQ(listing.value.back().ordinal, 1000);

  // A step before the start of the file reads as a truncated head.
  record.PayloadLength = -1000;
  ASSERT_TRUE(DatWriter().AddRecord(record).SetImageCount(5).WriteFile(dir / "a.dat"));
  EXPECT_EQ(ReadDatDirectory(dir / "a.dat").value.size(), 1u);
}

TEST(ReadDatImage, PaletteCapHoldsEvenWhenTheFileHoldsThePalette) {
  // Without the cap a file long enough for a forged ColourCount had its whole
  // palette allocated: up to 2^31 - 1 entries. Here the file really holds
  // every claimed entry, so only the cap can refuse it.
  struct CapCase {
    const char* name;
    std::int32_t colours;
    DatStatus expected;
  };
  const std::vector<CapCase> cases = {
      {"at the cap", kMaxColourCount, DatStatus::Ok},
      {"one above the cap", kMaxColourCount + 1, DatStatus::BadColourCount},
  };
  TempDir dir;
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // ColourCount is left to the writer, so it agrees with the palette actually stored. The cap is
    // inclusive: kMaxColourCount entries are read in full, and one more is refused with the status
    // a negative count gets.
    DatRecord record = Record(1, 1, kFormat7, tPAL(static_cast<std::size_t>(c.colours), 0x010203),
                              {1, 0x81, 1});
    ASSERT_TRUE(DatWriter().AddRecord(record).WriteFile(dir / "a.dat"));
    const auto image = ReadDatImage(dir / "a.dat", 1, 1);
    EXPECT_EQ(image.status, c.expected);
    EXPECT_EQ(image.value.palette.size(),
              c.expected == DatStatus::Ok ? static_cast<std::size_t>(c.colours) : 0u);
  }
}

TEST(ReadDatImageAt, ReadsEachListedRecordAndRefusesAChangedFile) {
  TempDir dir;
  const auto path = dir / "a.dat";
  DatRecord format25 = Record(4, 4, kFormat25, {}, {1, 2, 3, 4, 5, 6, 7, 8});
  format25.ColourCount = 2;
  const DatWriter writer = DatWriter()
                               .AddGroupRecords(2)
                               .AddRecord(Record(1, 1, kFormat7, {0x010203}, {1, 1}))
                               .AddRecord(Record(2, 2, kFormat24, {0x040506, 0x070809}, {1, 9, 0, 8}))
                               .AddRecord(Record(2, 2, kFormat23, {0x0A0B0C}, {1, 0xC1}))
                               .AddRecord(format25);
  ASSERT_TRUE(writer.WriteFile(path));
  const auto listing = ReadDatDirectory(path);
  ASSERT_EQ(listing.value.size(), 4u);
  // Every record, the later one of a repeated pair included, reads as its own.
  const std::vector<DatRecord> records = {Record(1, 1, kFormat7, {0x010203}, {1, 1}),
                                          Record(2, 2, kFormat24, {0x040506, 0x070809}, {1, 9, 0, 8}),
                                          Record(2, 2, kFormat23, {0x0A0B0C}, {1, 0xC1}), format25};
  for (std::size_t k = 0; k < records.size(); ++k) {
    SCOPED_TRACE(k);
    // The listed entry picks the record by its position, so the third one is reachable here, while
    // ReadDatImage with (2, 2) would return the second.
    const auto image = ReadDatImageAt(path, listing.value[k]);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.value.ImageFormat, records[k].ImageFormat);
    EXPECT_EQ(image.value.palette, records[k].palette);
    EXPECT_EQ(image.value.pixels, records[k].pixels);
  }

  struct Change {
    const char* name;
    DatWriter writer;
  };
  // The entry checked below points at byte 34 + 2 * 24 = 82. The first two files put a different
  // record exactly there, one differing in its ids and one only in its format; the third ends at
  // byte 58, before that position. All three must give RecordChanged, so a caller sees one status
  // for a stale listing.
  const std::vector<Change> changes = {
      {"another pair there", DatWriter().AddGroupRecords(2).AddRecord(Record(9, 9)).AddRecord(Record(9, 9))},
      {"another format there",
       DatWriter().AddGroupRecords(2).AddRecord(Record(1, 1, kFormat24, {0x010203}, {1, 1}))},
      {"cut before the record", DatWriter().AddGroupRecords(1)},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    ASSERT_TRUE(change.writer.WriteFile(path));
    EXPECT_EQ(ReadDatImageAt(path, listing.value[0]).status, DatStatus::RecordChanged);
  }
  // A file that cannot be opened stays distinct from one whose content has changed.
  EXPECT_EQ(ReadDatImageAt(dir / "missing.dat", listing.value[0]).status, DatStatus::OpenFailed);
}

}  // namespace
}  // namespace datfile
