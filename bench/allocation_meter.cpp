#include "allocation_meter.h"

#include <atomic>
#include <new>

#include "datfile/block_allocation.h"

namespace {

// A header before each block holds its size, for every form of delete; 16
// bytes keep the block aligned as malloc's are.
constexpr std::size_t kHeader = 16;

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* Allocate(std::size_t size) {
  if (size > static_cast<std::size_t>(-1) - kHeader) throw std::bad_alloc();
  // On the blocks the programs' own new and delete use, so that the
  // benchmarks allocate as the programs do.
  auto* block = static_cast<unsigned char*>(datfile::AllocateBlock(size + kHeader));
  *reinterpret_cast<std::size_t*>(block) = size;
  const std::size_t now = live.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return block + kHeader;
}

void Release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  live.fetch_sub(*reinterpret_cast<std::size_t*>(block), std::memory_order_relaxed);
  datfile::ReleaseBlock(block);
}

}  // namespace

namespace velmora_bench {

AllocationMeter::AllocationMeter() : baseline_(live.load()) { peak.store(baseline_); }

std::size_t AllocationMeter::peak_bytes() const { return peak.load() - baseline_; }

}  // namespace velmora_bench

// The replaceable global allocation functions; the aligned forms keep their
// standard implementations, which pair with each other.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { Release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Release(pointer); }
