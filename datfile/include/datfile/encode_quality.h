// How hard the block encoders search: each level only widens or narrows the
// search over candidate encodings, scored by the same error (the sum of
// squared differences of R, G, B and A, unweighted).
#pragma once

namespace datfile {

enum class EncodeQuality { Fast, Default, Best };

}  // namespace datfile
