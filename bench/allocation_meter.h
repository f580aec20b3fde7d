// The most memory a call takes: velmora_bench replaces the global operator
// new and delete (allocation_meter.cpp) with ones that count the bytes live,
// so that a benchmark can report a decode's peak next to its time.
#pragma once

#include <cstddef>

namespace velmora_bench {

class AllocationMeter {
 public:
  // Starts measuring: the peak counts from the bytes live now.
  AllocationMeter();
  // The most bytes live at once since construction, above those live then.
  std::size_t peak_bytes() const;

 private:
  std::size_t baseline_;
};

}  // namespace velmora_bench
