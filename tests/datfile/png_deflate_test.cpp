// The PNG writer's deflate, inflated by two independent decoders: libdeflate
// and zlib (the one libpng and most PNG readers use, which refuses codes that
// are not complete and distances past the window). Cases that reach each of
// its paths: stored blocks, runs up to 258 bytes, the earlier-pixel search,
// code lengths that must be limited to 15 bits, block and window edges. And
// the same stream at every kernel level.
#include "picture/png_deflate.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <random>
#include <string>
#include <vector>

#include <libdeflate.h>
#ifdef VELMORA_HAVE_ZLIB
#include <zlib.h>
#endif

#include "kernel_levels.h"

namespace datfile {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
  std::string name;
  std::size_t row_length;
  Bytes rows;
};

// Scanlines of width pixels and height rows, each byte from value(row, byte
// in the row after the filter byte); filter bytes 0-4 in turn.
template <typename Value>
Case Rows(std::string name, std::size_t width, std::size_t height, Value value) {
  Case c{std::move(name), 1 + 4 * width, {}};
  for (std::size_t y = 0; y < height; ++y) {
    c.rows.push_back(static_cast<std::uint8_t>(y % 5));
    for (std::size_t k = 0; k < 4 * width; ++k) c.rows.push_back(static_cast<std::uint8_t>(value(y, k)));
  }
  return c;
}

std::vector<Case> Cases() {
  std::mt19937 random(11);
  std::vector<Case> cases;
  cases.push_back(Rows("one pixel", 1, 1, [](std::size_t, std::size_t k) { return k + 1; }));
  cases.push_back(Rows("one column", 1, 37, [](std::size_t y, std::size_t k) { return y * 7 + k; }));
  cases.push_back(Rows("zeros: runs of 258", 300, 60, [](std::size_t, std::size_t) { return 0; }));
  cases.push_back(Rows("noise: stored blocks", 300, 200, [&](std::size_t, std::size_t) { return random(); }));
  // Grey pixels (g, g, g, 0) in groups of 8 drawn from 16 such groups:
  // repeats of earlier pixels at every distance, that only the search finds.
  std::array<std::array<std::uint8_t, 8>, 16> groups;
  for (auto& group : groups) {
    for (auto& grey : group) grey = static_cast<std::uint8_t>(random());
  }
  cases.push_back(Rows("grey pixels", 512, 200, [&, group = std::size_t{0}](std::size_t, std::size_t k) mutable {
    if (k % 32 == 0) group = random() % groups.size();
    return k % 4 == 3 ? 0u : groups[group][k / 4 % 8];
  }));
  // Byte values of geometric frequency (each half as common as the one
  // before): unlimited Huffman codes would be 20 bits and more.
  cases.push_back(Rows("skewed counts: codes limited to 15 bits", 4096, 40, [&](std::size_t, std::size_t) {
    return std::countr_zero(random() | 0x80000000u) * 5;
  }));
  // Sizes at the 65535-byte block edge and the 16-byte tail of a block.
  for (const std::size_t rows : {13107u, 13108u, 26214u, 26215u}) {
    cases.push_back(Rows("block edge, " + std::to_string(rows * 5) + " bytes", 1, rows,
                         [&](std::size_t y, std::size_t k) { return (y / 9 + k) % 3 == 0 ? random() % 4 : 0; }));
  }
  // A 64-byte pattern seen again exactly 32768 bytes later (the window's
  // edge) and again 32772 later (past it), between noise.
  Case window{"window edge", 1 + 4 * 1024, Bytes(4097 * 40)};
  for (auto& byte : window.rows) byte = static_cast<std::uint8_t>(random());
  for (std::size_t at : {std::size_t{1000}, std::size_t{1000 + 32768}, std::size_t{1000 + 32768 + 32772}}) {
    for (std::size_t k = 0; k < 64; ++k) window.rows[at + k] = static_cast<std::uint8_t>(k * 37 % 11);
  }
  cases.push_back(window);
  return cases;
}

Bytes Compress(const Case& c) {
  Bytes stream(ScanlinesZlibBound(c.rows.size()));
  const std::size_t size = CompressScanlines(c.rows, c.row_length, stream.data());
  EXPECT_GT(size, 0u);
  EXPECT_LE(size + 8, stream.size()) << "the bound leaves room for the writer's last 8-byte store";
  stream.resize(size);
  return stream;
}

// Each stream inflates to its rows in both decoders; zlib skips, saying so,
// where the build has none.
TEST(CompressScanlines, LibdeflateAndZlibInflateTheSameBytes) {
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Bytes stream = Compress(c);
    Bytes back(c.rows.size());
    std::size_t got = 0;
    ASSERT_EQ(libdeflate_zlib_decompress(inflater, stream.data(), stream.size(), back.data(), back.size(), &got),
              LIBDEFLATE_SUCCESS);
    EXPECT_EQ(got, c.rows.size());
    EXPECT_TRUE(back == c.rows);
#ifdef VELMORA_HAVE_ZLIB
    Bytes strict(c.rows.size() + 1);
    uLongf strict_size = strict.size();
    ASSERT_EQ(uncompress(strict.data(), &strict_size, stream.data(), stream.size()), Z_OK);
    strict.resize(strict_size);
    EXPECT_TRUE(strict == c.rows);
#endif
  }
  libdeflate_free_decompressor(inflater);
#ifndef VELMORA_HAVE_ZLIB
  GTEST_SKIP() << "libdeflate inflated every stream; zlib was not built in (zlib1g-dev)";
#endif
}

// What each path is for, in sizes: noise is stored (not grown past the
// stored blocks' 5 bytes per 64 KiB), runs shrink to almost nothing, grey
// pixels to a fraction of what their literals would take.
TEST(CompressScanlines, EachPathSavesWhatItShould) {
  for (const Case& c : Cases()) {
    const std::size_t size = Compress(c).size();
    const double ratio = static_cast<double>(size) / static_cast<double>(c.rows.size());
    if (c.name.starts_with("noise")) {
      EXPECT_LE(size, 2 + c.rows.size() + 5 * (c.rows.size() / 65535 + 1) + 4) << c.name;
    } else if (c.name.starts_with("zeros")) {
      EXPECT_LT(ratio, 0.01) << c.name;
    } else if (c.name.starts_with("grey")) {
      // Literals alone: about 3 x 7 bits of a pixel's 32; a 32-byte match
      // about 25 bits.
      EXPECT_LT(ratio, 0.2) << c.name;
    }
  }
}

// The run search at each vector level finds the plain search's runs: the
// streams are the same bytes.
using CompressAtLevel = velmora_test::KernelLevelTest<KernelLevel>;

TEST_P(CompressAtLevel, WritesThePlainCodesStream) {
  for (const Case& c : Cases()) {
    Bytes plain;
    {
      const PinnedKernelLevel pinned(KernelLevel::Plain);
      plain = Compress(c);
    }
    EXPECT_TRUE(Compress(c) == plain) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(VectorLevels, CompressAtLevel, ::testing::Values(KernelLevel::Avx2, KernelLevel::Avx512),
                         velmora_test::LevelTestName);

}  // namespace
}  // namespace datfile
