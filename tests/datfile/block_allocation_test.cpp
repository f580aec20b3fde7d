// Windows: the global new and delete keep a few freed large blocks. Tested
// in place: this binary links datfile's global new and delete as the
// programs do.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "datfile/block_allocation.h"

namespace datfile {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::vector<std::uint8_t> Picture(std::size_t bytes) { return std::vector<std::uint8_t>(bytes, 7); }

TEST(LargeBlockCache, AFreedPictureServesTheNextOfAboutItsSize) {
  const std::uint8_t* first = nullptr;
  {
    const auto picture = Picture(4 * kMiB);
    first = picture.data();
  }
  EXPECT_GE(KeptBlockBytes(), 4 * kMiB);
  const auto again = Picture(3 * kMiB);  // at least half the kept block
  EXPECT_EQ(again.data(), first);
}

TEST(LargeBlockCache, SmallRequestsNeverTakeALargeBlock) {
  const std::uint8_t* large = nullptr;
  {
    const auto picture = Picture(8 * kMiB);
    large = picture.data();
  }
  ASSERT_GE(KeptBlockBytes(), 8 * kMiB);
  // Below half its size, and below the size kept at all: the block stays
  // kept.
  const auto half = Picture(3 * kMiB);
  const auto small = Picture(64 << 10);
  EXPECT_NE(half.data(), large);
  EXPECT_NE(small.data(), large);
  EXPECT_GE(KeptBlockBytes(), 8 * kMiB);
}

TEST(LargeBlockCache, KeepsABoundedAmount) {
  {
    std::vector<std::vector<std::uint8_t>> pictures;
    for (int k = 0; k < 12; ++k) pictures.push_back(Picture(24 * kMiB));
  }
  // Two of the twelve fit the bound.
  const std::size_t kept = KeptBlockBytes();
  EXPECT_GE(kept, 48 * kMiB);
  EXPECT_LE(kept, 64 * kMiB);
  {
    // Larger than the whole cache: given back at once, displacing nothing.
    const auto huge = Picture(100 * kMiB);
  }
  EXPECT_EQ(KeptBlockBytes(), kept);
}

// Threads allocating and freeing large and small blocks at once; each
// checks that its block keeps what it wrote.
TEST(LargeBlockCache, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < 200; ++round) {
        const std::size_t bytes = (round % 3 == 0 ? 64 << 10 : (1 + (round + t) % 5) * kMiB);
        std::vector<std::uint8_t> block(bytes, static_cast<std::uint8_t>(t));
        ASSERT_EQ(block.front(), t);
        ASSERT_EQ(block.back(), t);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(KeptBlockBytes(), 64 * kMiB);
}

}  // namespace
}  // namespace datfile
