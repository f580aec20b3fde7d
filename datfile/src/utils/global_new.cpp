// The replaceable global allocation functions, on datfile's blocks
// (datfile/block_allocation.h says why). The aligned forms keep the
// runtime's, which pair with each other alone.
#include <new>

#include "datfile/block_allocation.h"

void* operator new(std::size_t n) { return datfile::AllocateBlock(n); }
void* operator new[](std::size_t n) { return datfile::AllocateBlock(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return datfile::AllocateBlock(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* block) noexcept { datfile::ReleaseBlock(block); }
void operator delete[](void* block) noexcept { datfile::ReleaseBlock(block); }
void operator delete(void* block, std::size_t) noexcept { datfile::ReleaseBlock(block); }
void operator delete[](void* block, std::size_t) noexcept { datfile::ReleaseBlock(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { datfile::ReleaseBlock(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { datfile::ReleaseBlock(block); }
