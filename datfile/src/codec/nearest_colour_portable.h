// The float ramp kernel, which NearestColourFinder::NearestAlongRamp takes
// where SSE4.1 is missing (and off x86). Declared apart for the test that
// holds it to a search on a machine that takes another kernel.
#pragma once

#include <cstdint>

#include "datfile/colour.h"

namespace datfile::nearest_colour_detail {

// NearestAlongRamp over the first count (at most 256) colours.
void NearestAlongRampFloat(const Colour* colours, int count, Colour top, std::uint8_t* out);

}  // namespace datfile::nearest_colour_detail
