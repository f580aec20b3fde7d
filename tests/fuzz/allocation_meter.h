// Measures what operator new hands out while a test calls the library, so
// that a test can bound the memory a hostile file costs without timing or
// system-wide figures. The test program replaces the global operator new and
// delete (allocation_meter.cpp); allocations made by C code (malloc) are not
// seen, and the libraries under test make none.
#pragma once

#include <cstddef>

namespace velmora_test {

class AllocationMeter {
 public:
  // Starts measuring: the peak counts from the bytes live now.
  AllocationMeter();
  // The most bytes live at once since construction, above those live then.
  std::size_t peak_bytes() const;

 private:
  std::size_t baseline_;
};

}  // namespace velmora_test
