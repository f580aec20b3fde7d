#include "datfile/block_allocation.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#include <windows.h>
#endif

namespace datfile {
namespace {

void* Malloc(std::size_t n) {
  for (;;) {
    if (void* block = std::malloc(n == 0 ? 1 : n)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

#ifdef _WIN32

// The cache of freed large blocks. Every block still comes from malloc and
// goes back through free, so a block another module allocated or frees (Qt's
// DLLs, the C++ runtime) is handled the same: _msize gives its size.
//
// Bounds: at most kSlots blocks and kMostKept bytes are kept; a block is kept
// only from kLargeBlock bytes, and handed out only for a request of at least
// half its size, so that small requests never hold large blocks. A full
// cache gives its oldest block back to make room.
constexpr std::size_t kLargeBlock = std::size_t{512} << 10;
constexpr std::size_t kMostKept = std::size_t{64} << 20;
constexpr int kSlots = 4;

struct KeptBlock {
  void* block = nullptr;
  std::size_t size = 0;
  std::uint64_t age = 0;  // when it was kept: the lowest is the oldest
};

// Zero-initialised before any constructor runs (SRWLOCK_INIT is all zeros),
// so that allocations made during static initialisation are safe.
SRWLOCK cache_lock = SRWLOCK_INIT;
KeptBlock kept[kSlots];
std::size_t kept_bytes = 0;
std::uint64_t blocks_kept = 0;  // ever: each kept block's age

class CacheLock {
 public:
  CacheLock() { AcquireSRWLockExclusive(&cache_lock); }
  ~CacheLock() { ReleaseSRWLockExclusive(&cache_lock); }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;
};

// The smallest kept block that serves a request of n bytes, taken out; or
// nullptr.
void* TakeKept(std::size_t n) {
  const CacheLock lock;
  KeptBlock* best = nullptr;
  for (KeptBlock& slot : kept) {
    if (slot.block != nullptr && slot.size >= n && slot.size / 2 <= n &&
        (best == nullptr || slot.size < best->size)) {
      best = &slot;
    }
  }
  if (best == nullptr) return nullptr;
  void* const block = best->block;
  kept_bytes -= best->size;
  *best = {};
  return block;
}

// Keeps block when it is large and fits; returns what the caller must free:
// block itself, an older block it displaced, or nullptr.
void* Keep(void* block) {
  const std::size_t size = _msize(block);
  if (size == static_cast<std::size_t>(-1) || size < kLargeBlock || size > kMostKept) return block;
  const CacheLock lock;
  KeptBlock* slot = nullptr;
  KeptBlock* oldest = nullptr;
  for (KeptBlock& candidate : kept) {
    if (candidate.block == nullptr) {
      slot = &candidate;
    } else if (oldest == nullptr || candidate.age < oldest->age) {
      oldest = &candidate;
    }
  }
  // Room: a free slot and the bytes. The oldest block is given back to make
  // it; a block that would still not fit is not kept.
  void* displaced = nullptr;
  if (slot == nullptr || kept_bytes + size > kMostKept) {
    if (oldest == nullptr || kept_bytes - oldest->size + size > kMostKept) return block;
    displaced = oldest->block;
    kept_bytes -= oldest->size;
    *oldest = {};
    if (slot == nullptr) slot = oldest;
  }
  *slot = {block, size, ++blocks_kept};
  kept_bytes += size;
  return displaced;
}

#endif

}  // namespace

#ifdef _WIN32

void* AllocateBlock(std::size_t bytes) {
  if (bytes >= kLargeBlock) {
    if (void* block = TakeKept(bytes)) return block;
  }
  return Malloc(bytes);
}

void ReleaseBlock(void* block) noexcept {
  if (block != nullptr) std::free(Keep(block));
}

std::size_t KeptBlockBytes() {
  const CacheLock lock;
  return kept_bytes;
}

#else

void* AllocateBlock(std::size_t bytes) { return Malloc(bytes); }
void ReleaseBlock(void* block) noexcept { std::free(block); }
std::size_t KeptBlockBytes() { return 0; }

#endif

}  // namespace datfile
