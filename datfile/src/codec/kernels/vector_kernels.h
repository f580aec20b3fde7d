// One switch for every 512-bit kernel of the library (the painters, the
// nearest-colour ramps, the BC3/BC5 rows, the red-blue swap): on by default
// where the processor has AVX-512 with BW, VBMI, VBMI2 and VNNI, and BMI2;
// elsewhere the plain and SSSE3 code. Tests turn it off to check that code on
// the same inputs.
#pragma once

namespace datfile {

// Returns the previous setting.
bool UseVectorKernels(bool use);
bool VectorKernelsEnabled();

}  // namespace datfile
