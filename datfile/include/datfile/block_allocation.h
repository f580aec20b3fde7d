// The memory behind the global operator new and delete of the programs
// (each program links datfile's global_new objects, see datfile/CMakeLists.txt),
// and behind any allocator of their own that wraps it (the benchmarks').
//
// On Windows the C runtime's heap takes each block of about a megabyte or
// more straight from the system and gives it back when it is freed, so every
// decode that returns a new picture pays a page fault for each 4 KB of it
// (about 13 us under Wine; Linux's allocator keeps such blocks after their
// first free and pays none). There, these functions keep a few freed large
// blocks for the next requests of about their size; elsewhere they are
// malloc and free.
#pragma once

#include <cstddef>

namespace datfile {

// A block of at least bytes bytes, from malloc or kept; throws
// std::bad_alloc when there is none (after the new handler, as operator new).
void* AllocateBlock(std::size_t bytes);

// Gives back a block from AllocateBlock or malloc (a block of another module
// of the program is one too); nullptr does nothing.
void ReleaseBlock(void* block) noexcept;

// The bytes of the freed blocks kept now (0 where nothing is kept).
std::size_t KeptBlockBytes();

}  // namespace datfile
