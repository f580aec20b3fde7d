#include "datfile/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <vector>

namespace datfile {
namespace {

// Every item runs exactly once, for pools of 1 to 4 threads and batches
// smaller and larger than the pool, many batches in a row (a worker waking
// late must not run an old batch's task).
TEST(ThreadPool, RunsEveryItemOnceInEveryBatch) {
  for (unsigned threads : {1u, 2u, 4u}) {
    ThreadPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    for (std::size_t count : {0u, 1u, 2u, 3u, 17u, 1000u}) {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> runs(count);
        pool.ForEach(count, [&](std::size_t i) { runs[i].fetch_add(1); });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << threads << " " << count;
      }
    }
  }
}

TEST(ThreadPool, ANestedForEachRunsInPlace) {
  ThreadPool pool(2);
  std::vector<std::atomic<int>> runs(8 * 8);
  pool.ForEach(8, [&](std::size_t outer) {
    pool.ForEach(8, [&](std::size_t inner) { runs[outer * 8 + inner].fetch_add(1); });
  });
  for (const auto& run : runs) EXPECT_EQ(run.load(), 1);
}

TEST(ThreadPool, ZeroThreadsMeansOnePerCore) {
  EXPECT_EQ(ThreadPool(0).threads(), ThreadPool::CoreCount());
}

}  // namespace
}  // namespace datfile
