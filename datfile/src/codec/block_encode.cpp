#include "datfile/block_encode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "datfile/bc7_encode.h"
#include "datfile/block_decode.h"

namespace datfile {
namespace {

// ---------------------------------------------------------------------------
// BC4: endpoints a0 and a1, then 3-bit indices. a0 > a1 gives eight values,
// a0 and a1 and six between; otherwise four between, 0 and 255. The values
// between are truncated as the decoder truncates them.

using Bc4Palette = std::array<std::uint8_t, 8>;

Bc4Palette Bc4Values(int a0, int a1) {
  Bc4Palette values{static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1)};
  if (a0 > a1) {
    for (int k = 1; k < 7; ++k) values[k + 1] = static_cast<std::uint8_t>((a0 * (7 - k) + a1 * k) / 7);
  } else {
    for (int k = 1; k < 5; ++k) values[k + 1] = static_cast<std::uint8_t>((a0 * (5 - k) + a1 * k) / 5);
    values[6] = 0;
    values[7] = 255;
  }
  return values;
}

// The sum of squared distances from each value to its nearest of the pair's.
// Distances are taken in bytes, sixteen pixels side by side, so that the
// compiler makes one vector of each step.
int Bc4Error(const std::uint8_t* channel, int a0, int a1) {
  const Bc4Palette values = Bc4Values(a0, a1);
  std::uint8_t nearest[16];
  for (int p = 0; p < 16; ++p) nearest[p] = 255;
  for (const std::uint8_t value : values) {
    for (int p = 0; p < 16; ++p) {
      const std::uint8_t distance =
          static_cast<std::uint8_t>(std::max(channel[p], value) - std::min(channel[p], value));
      nearest[p] = std::min(nearest[p], distance);
    }
  }
  int sum = 0;
  for (int p = 0; p < 16; ++p) sum += nearest[p] * nearest[p];
  return sum;
}

struct Bc4Pair {
  int a0 = 0;
  int a1 = 0;
  int error = 0;
};

Bc4Pair ScoredBc4(const std::uint8_t* channel, int a0, int a1) {
  return {a0, a1, Bc4Error(channel, a0, a1)};
}

// Each value's nearest index (the first of equals).
std::array<int, 16> Bc4Indices(const std::uint8_t* channel, int a0, int a1) {
  const Bc4Palette values = Bc4Values(a0, a1);
  std::array<int, 16> indices{};
  for (int p = 0; p < 16; ++p) {
    int best = 256;
    for (int k = 0; k < 8; ++k) {
      if (const int distance = std::abs(channel[p] - values[k]); distance < best) {
        best = distance;
        indices[p] = k;
      }
    }
  }
  return indices;
}

// Least squares on the indices the pair gives: the endpoints that place the
// interpolated values best, rounded, kept in the pair's mode. Rounds while
// the error falls.
Bc4Pair RefineBc4(const std::uint8_t* channel, Bc4Pair pair, int rounds) {
  for (int round = 0; round < rounds && pair.error > 0; ++round) {
    const bool eight = pair.a0 > pair.a1;
    const int steps = eight ? 7 : 5;
    const std::array<int, 16> indices = Bc4Indices(channel, pair.a0, pair.a1);
    double aa = 0, ab = 0, bb = 0, ax = 0, bx = 0;
    for (int p = 0; p < 16; ++p) {
      const int k = indices[p];
      if (!eight && k >= 6) continue;  // 0 and 255 do not move with the endpoints
      // Weight of a0: 1 for index 0, 0 for index 1, (steps - j) / steps for index j + 1.
      const double w = k == 0 ? 1.0 : k == 1 ? 0.0 : static_cast<double>(steps - (k - 1)) / steps;
      aa += w * w;
      ab += w * (1 - w);
      bb += (1 - w) * (1 - w);
      ax += w * channel[p];
      bx += (1 - w) * channel[p];
    }
    const double determinant = aa * bb - ab * ab;
    if (determinant < 1e-9) break;
    const int a0 = std::clamp(static_cast<int>(std::lround((ax * bb - bx * ab) / determinant)), 0, 255);
    const int a1 = std::clamp(static_cast<int>(std::lround((bx * aa - ax * ab) / determinant)), 0, 255);
    if ((a0 > a1) != eight) break;
    const Bc4Pair next = ScoredBc4(channel, a0, a1);
    if (next.error >= pair.error) break;
    pair = next;
  }
  return pair;
}

// Every pair within `radius` of the given one (either mode, as the order
// says); the best of them.
Bc4Pair SearchAround(const std::uint8_t* channel, Bc4Pair best, int radius) {
  const int a0 = best.a0, a1 = best.a1;
  for (int d0 = -radius; d0 <= radius && best.error > 0; ++d0) {
    for (int d1 = -radius; d1 <= radius; ++d1) {
      const int b0 = a0 + d0, b1 = a1 + d1;
      if (b0 < 0 || b0 > 255 || b1 < 0 || b1 > 255) continue;
      if (const int error = Bc4Error(channel, b0, b1); error < best.error) best = {b0, b1, error};
    }
  }
  return best;
}

// One channel (16 values) into 8 bytes.
void EncodeBc4(const std::uint8_t* channel, EncodeQuality quality, std::uint8_t* out) {
  int low = 255, high = 0;
  // The ends of the six-value mode: 0 and 255 are there anyway.
  int inner_low = 255, inner_high = 0;
  for (int p = 0; p < 16; ++p) {
    const int v = channel[p];
    low = std::min(low, v);
    high = std::max(high, v);
    if (v != 0 && v != 255) {
      inner_low = std::min(inner_low, v);
      inner_high = std::max(inner_high, v);
    }
  }
  Bc4Pair best;
  if (low == high) {
    best = {low, low, 0};  // six-value mode, every pixel a0
  } else {
    const int rounds = quality == EncodeQuality::Fast ? 2 : 8;
    Bc4Pair eight = RefineBc4(channel, ScoredBc4(channel, high, low), rounds);
    if (quality == EncodeQuality::Best) {
      // The values may fill only part of the span: a ramp of four steps is
      // exact with one end a seventh or two beyond the values.
      for (const int sevenths : {1, 2}) {
        const int reach = (high - low) * sevenths / (7 - sevenths);
        for (const auto& [a0, a1] : {std::pair{high + reach, low}, std::pair{high, low - reach}}) {
          if (a0 > 255 || a1 < 0) continue;
          const Bc4Pair wider = RefineBc4(channel, ScoredBc4(channel, a0, a1), rounds);
          if (wider.error < eight.error) eight = wider;
        }
      }
    }
    Bc4Pair six = inner_low > inner_high
                      ? ScoredBc4(channel, 0, 0)  // only 0 and 255: exact
                      : RefineBc4(channel, ScoredBc4(channel, inner_low, inner_high), rounds);
    if (quality != EncodeQuality::Fast) {
      const int radius = quality == EncodeQuality::Best ? 6 : 4;
      eight = SearchAround(channel, eight, radius);
      six = SearchAround(channel, six, radius);
    }
    best = six.error < eight.error ? six : eight;
  }
  const std::array<int, 16> indices = Bc4Indices(channel, best.a0, best.a1);
  std::uint64_t bits = 0;
  for (int p = 0; p < 16; ++p) bits |= static_cast<std::uint64_t>(indices[p]) << (3 * p);
  out[0] = static_cast<std::uint8_t>(best.a0);
  out[1] = static_cast<std::uint8_t>(best.a1);
  for (int k = 0; k < 6; ++k) out[2 + k] = static_cast<std::uint8_t>(bits >> (8 * k));
}

// ---------------------------------------------------------------------------
// BC3's colour block: endpoints c0 and c1 in 5:6:5 (widened by repeating
// their top bits), colours 2 and 3 at a third and two thirds, truncated; four
// colours whatever the order of the endpoints.

constexpr int kBits[3] = {5, 6, 5};

int Widen(int value, int bits) { return (value << (8 - bits)) | (value >> (2 * bits - 8)); }

using Endpoints = std::array<std::array<int, 3>, 2>;  // 5:6:5 channel values of c0, c1

// The 16 pixels' colours by channel, as floats (exact: whole numbers, sums
// below 2^24) so that the compiler vectorises the sixteen side by side.
struct ColourTile {
  float channel[3][16];
};

std::array<std::array<int, 3>, 4> Bc1Colours(const Endpoints& ends) {
  std::array<std::array<int, 3>, 4> colours{};
  for (int c = 0; c < 3; ++c) {
    const int e0 = Widen(ends[0][c], kBits[c]), e1 = Widen(ends[1][c], kBits[c]);
    colours[0][c] = e0;
    colours[1][c] = e1;
    colours[2][c] = (2 * e0 + e1) / 3;
    colours[3][c] = (e0 + 2 * e1) / 3;
  }
  return colours;
}

float Bc1Error(const ColourTile& tile, const Endpoints& ends) {
  const auto colours = Bc1Colours(ends);
  float nearest[16];
  for (int p = 0; p < 16; ++p) nearest[p] = 1e9f;
  for (const auto& colour : colours) {
    const float r = static_cast<float>(colour[0]), g = static_cast<float>(colour[1]),
                b = static_cast<float>(colour[2]);
    for (int p = 0; p < 16; ++p) {
      const float dr = tile.channel[0][p] - r, dg = tile.channel[1][p] - g, db = tile.channel[2][p] - b;
      nearest[p] = std::min(nearest[p], dr * dr + dg * dg + db * db);
    }
  }
  float sum = 0;
  for (int p = 0; p < 16; ++p) sum += nearest[p];
  return sum;
}

std::array<int, 16> Bc1Indices(const ColourTile& tile, const Endpoints& ends) {
  const auto colours = Bc1Colours(ends);
  std::array<int, 16> indices{};
  for (int p = 0; p < 16; ++p) {
    float best = 1e9f;
    for (int k = 0; k < 4; ++k) {
      float distance = 0;
      for (int c = 0; c < 3; ++c) {
        const float d = tile.channel[c][p] - static_cast<float>(colours[k][c]);
        distance += d * d;
      }
      if (distance < best) {
        best = distance;
        indices[p] = k;
      }
    }
  }
  return indices;
}

// The 5:6:5 endpoint channel whose widening is nearest to an 8-bit value.
int Quantize(double value, int bits) {
  const int top = (1 << bits) - 1;
  const int guess = std::clamp(static_cast<int>(std::lround(value * top / 255.0)), 0, top);
  int best = guess;
  for (int q = std::max(0, guess - 1); q <= std::min(top, guess + 1); ++q) {
    if (std::abs(Widen(q, bits) - value) < std::abs(Widen(best, bits) - value)) best = q;
  }
  return best;
}

struct Bc1Candidate {
  Endpoints ends{};
  float error = 0;
};

Bc1Candidate ScoredBc1(const ColourTile& tile, const Endpoints& ends) {
  return {ends, Bc1Error(tile, ends)};
}

// Colours as real 8-bit values, quantized to 5:6:5 endpoints.
Endpoints QuantizeEnds(const double (&first)[3], const double (&second)[3]) {
  Endpoints ends{};
  for (int c = 0; c < 3; ++c) {
    ends[0][c] = Quantize(std::clamp(first[c], 0.0, 255.0), kBits[c]);
    ends[1][c] = Quantize(std::clamp(second[c], 0.0, 255.0), kBits[c]);
  }
  return ends;
}

// Least squares on the indices: the endpoints (real) that place each pixel's
// colour best, c0 weighing 1, 0, 2/3 and 1/3 for indices 0 to 3. False when
// every pixel takes one index (no line to fit).
constexpr double kWeightOfFirst[4] = {1.0, 0.0, 2.0 / 3.0, 1.0 / 3.0};

bool FitEnds(const ColourTile& tile, const std::array<int, 16>& indices, double (&first)[3],
             double (&second)[3]) {
  double aa = 0, ab = 0, bb = 0, ax[3] = {}, bx[3] = {};
  for (int p = 0; p < 16; ++p) {
    const double w = kWeightOfFirst[indices[p]];
    aa += w * w;
    ab += w * (1 - w);
    bb += (1 - w) * (1 - w);
    for (int c = 0; c < 3; ++c) {
      ax[c] += w * tile.channel[c][p];
      bx[c] += (1 - w) * tile.channel[c][p];
    }
  }
  const double determinant = aa * bb - ab * ab;
  if (determinant < 1e-9) return false;
  for (int c = 0; c < 3; ++c) {
    first[c] = (ax[c] * bb - bx[c] * ab) / determinant;
    second[c] = (bx[c] * aa - ax[c] * ab) / determinant;
  }
  return true;
}

// The 5:6:5 endpoints nearest to the fitted ones for these indices: each
// channel apart (with the indices fixed, the error is a sum over channels),
// each end of it within one step of the value nearest to the fit, scored
// exactly as the decoder truncates.
Endpoints QuantizeFitted(const ColourTile& tile, const std::array<int, 16>& indices,
                         const double (&first)[3], const double (&second)[3]) {
  Endpoints ends{};
  for (int c = 0; c < 3; ++c) {
    const int top = (1 << kBits[c]) - 1;
    const int q0 = Quantize(std::clamp(first[c], 0.0, 255.0), kBits[c]);
    const int q1 = Quantize(std::clamp(second[c], 0.0, 255.0), kBits[c]);
    int best_error = -1;
    for (int e0 = std::max(0, q0 - 1); e0 <= std::min(top, q0 + 1); ++e0) {
      for (int e1 = std::max(0, q1 - 1); e1 <= std::min(top, q1 + 1); ++e1) {
        const int w0 = Widen(e0, kBits[c]), w1 = Widen(e1, kBits[c]);
        const int colours[4] = {w0, w1, (2 * w0 + w1) / 3, (w0 + 2 * w1) / 3};
        int error = 0;
        for (int p = 0; p < 16; ++p) {
          const int d = static_cast<int>(tile.channel[c][p]) - colours[indices[p]];
          error += d * d;
        }
        if (best_error < 0 || error < best_error) {
          best_error = error;
          ends[0][c] = e0;
          ends[1][c] = e1;
        }
      }
    }
  }
  return ends;
}

// Rounds of: indices from the endpoints, endpoints fitted to the indices;
// while the error falls.
Bc1Candidate RefineBc1(const ColourTile& tile, Bc1Candidate best, int rounds) {
  for (int round = 0; round < rounds && best.error > 0; ++round) {
    const std::array<int, 16> indices = Bc1Indices(tile, best.ends);
    double first[3], second[3];
    if (!FitEnds(tile, indices, first, second)) break;
    const Bc1Candidate next = ScoredBc1(tile, QuantizeFitted(tile, indices, first, second));
    if (next.error >= best.error) break;
    best = next;
  }
  return best;
}

// Cluster fit: the pixels ordered along an axis, every split of that order
// into four runs (taking c0, colour 2, colour 3 and c1) fitted by least
// squares, and the split whose fit leaves the least error before quantizing.
//
// With runs [0, i), [i, j), [j, k), [k, 16) weighing 1, 2/3, 1/3 and 0 for c0,
// the normal equations' matrix depends only on i, j and k, and the sums
// weighed by c0, ax, are (S_i + S_j + S_k) / 3 with S_n the sum over the first
// n pixels; bx = S_16 - ax. At the fit the error is the constant sum of
// squares less a ax^2 + 2 b ax.bx + c bx^2, with (a, b, c) the inverse matrix:
// the split that maximizes that wins.
struct ClusterInverse {
  // [i][j][k]; 0 where k < j or where every pixel sits at one end (no line).
  float a[17][17][17], b[17][17][17], c[17][17][17];
};

ClusterInverse MakeClusterInverse() {
  ClusterInverse inverse{};
  for (int i = 0; i <= 16; ++i) {
    for (int j = i; j <= 16; ++j) {
      for (int k = j; k <= 16; ++k) {
        const double n2 = j - i, n3 = k - j;
        const double aa = i + n2 * 4 / 9 + n3 / 9;
        const double bb = (16 - k) + n2 / 9 + n3 * 4 / 9;
        const double ab = (n2 + n3) * 2 / 9;
        const double determinant = aa * bb - ab * ab;
        if (determinant < 1e-6) continue;
        inverse.a[i][j][k] = static_cast<float>(bb / determinant);
        inverse.b[i][j][k] = static_cast<float>(-ab / determinant);
        inverse.c[i][j][k] = static_cast<float>(aa / determinant);
      }
    }
  }
  return inverse;
}

// The indices of the `count` best splits (at most kMostSplits), best first.
constexpr int kMostSplits = 8;
using SplitIndices = std::array<std::array<int, 16>, kMostSplits>;

int ClusterFit(const ColourTile& tile, const double (&axis)[3], int count, SplitIndices& indices) {
  static const ClusterInverse inverse = MakeClusterInverse();
  std::array<int, 16> order{};
  std::array<float, 16> position{};
  for (int p = 0; p < 16; ++p) {
    order[p] = p;
    position[p] = static_cast<float>(tile.channel[0][p] * axis[0] + tile.channel[1][p] * axis[1] +
                                     tile.channel[2][p] * axis[2]);
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return position[a] > position[b]; });
  // sums[c][n]: channel c summed over the first n pixels in order, a third.
  float sums[3][17] = {};
  for (int n = 0; n < 16; ++n) {
    for (int c = 0; c < 3; ++c) sums[c][n + 1] = sums[c][n] + tile.channel[c][order[n]] / 3;
  }
  const float total[3] = {3 * sums[0][16], 3 * sums[1][16], 3 * sums[2][16]};
  // The best splits so far, best first.
  std::array<float, kMostSplits> gains{};
  std::array<std::array<int, 3>, kMostSplits> best{};
  int found = 0;
  for (int i = 0; i <= 16; ++i) {
    for (int j = i; j <= 16; ++j) {
      // Every k at once (those below j weigh nothing), sixteen side by side.
      float gain[17];
      float xx[17] = {}, xy[17] = {}, yy[17] = {};
      for (int c = 0; c < 3; ++c) {
        const float base = sums[c][i] + sums[c][j];
        for (int k = 0; k < 17; ++k) {
          const float ax = base + sums[c][k];
          const float bx = total[c] - ax;
          xx[k] += ax * ax;
          xy[k] += ax * bx;
          yy[k] += bx * bx;
        }
      }
      for (int k = 0; k < 17; ++k) {
        gain[k] = inverse.a[i][j][k] * xx[k] + 2 * inverse.b[i][j][k] * xy[k] + inverse.c[i][j][k] * yy[k];
      }
      for (int k = j; k <= 16; ++k) {
        if (found == count && gain[k] <= gains[count - 1]) continue;
        int at = std::min(found, count - 1);
        for (; at > 0 && gains[at - 1] < gain[k]; --at) {
          gains[at] = gains[at - 1];
          best[at] = best[at - 1];
        }
        gains[at] = gain[k];
        best[at] = {i, j, k};
        found = std::min(found + 1, count);
      }
    }
  }
  for (int s = 0; s < found; ++s) {
    for (int n = 0; n < 16; ++n) {
      indices[s][order[n]] = n < best[s][0] ? 0 : n < best[s][1] ? 2 : n < best[s][2] ? 3 : 1;
    }
  }
  return found;
}

// The endpoints fitted to each of the best `count` splits, refined; the best.
Bc1Candidate ClusterCandidate(const ColourTile& tile, const double (&axis)[3], int count, int rounds) {
  SplitIndices indices;
  const int found = ClusterFit(tile, axis, count, indices);
  Bc1Candidate best{{}, 1e30f};
  for (int s = 0; s < found; ++s) {
    double first[3], second[3];
    if (!FitEnds(tile, indices[s], first, second)) continue;
    const Bc1Candidate candidate =
        RefineBc1(tile, ScoredBc1(tile, QuantizeFitted(tile, indices[s], first, second)), rounds);
    if (candidate.error < best.error) best = candidate;
  }
  return best;
}

// Moves the two ends of each channel by a step (one end or both, either way)
// while that lowers the error; at most `passes` passes over the channels.
Bc1Candidate NudgeBc1(const ColourTile& tile, Bc1Candidate best, int passes) {
  static constexpr int kMoves[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
  for (int pass = 0; pass < passes && best.error > 0; ++pass) {
    bool moved = false;
    for (int c = 0; c < 3; ++c) {
      const int top = (1 << kBits[c]) - 1;
      for (const auto& move : kMoves) {
        Endpoints ends = best.ends;
        ends[0][c] += move[0];
        ends[1][c] += move[1];
        if (ends[0][c] < 0 || ends[0][c] > top || ends[1][c] < 0 || ends[1][c] > top) continue;
        if (const float error = Bc1Error(tile, ends); error < best.error) {
          best = {ends, error};
          moved = true;
        }
      }
    }
    if (!moved) break;
  }
  return best;
}

// For each 8-bit value and channel width, the endpoint pair whose colour 2
// ((2 * c0 + c1) / 3, which is c0 when both are equal) is nearest: a block of
// one colour takes index 2 everywhere.
struct SingleColourPair {
  std::uint8_t first = 0;
  std::uint8_t second = 0;
};
using SingleColourTable = std::array<SingleColourPair, 256>;

SingleColourTable MakeSingleColourTable(int bits) {
  SingleColourTable table{};
  std::array<int, 256> distance{};
  distance.fill(256);
  const int top = 1 << bits;
  for (int q0 = 0; q0 < top; ++q0) {
    for (int q1 = 0; q1 < top; ++q1) {
      const int colour = (2 * Widen(q0, bits) + Widen(q1, bits)) / 3;
      for (int v = 0; v < 256; ++v) {
        if (std::abs(v - colour) < distance[static_cast<std::size_t>(v)]) {
          distance[static_cast<std::size_t>(v)] = std::abs(v - colour);
          table[static_cast<std::size_t>(v)] = {static_cast<std::uint8_t>(q0), static_cast<std::uint8_t>(q1)};
        }
      }
    }
  }
  return table;
}

const SingleColourTable& SingleColour(int bits) {
  static const SingleColourTable five = MakeSingleColourTable(5);
  static const SingleColourTable six = MakeSingleColourTable(6);
  return bits == 5 ? five : six;
}

// The principal axis of the pixels' colours (power iteration on their
// covariance; a unit vector), and their mean.
void PrincipalAxis(const ColourTile& tile, double (&mean)[3], double (&axis)[3]) {
  for (int c = 0; c < 3; ++c) {
    mean[c] = 0;
    for (int p = 0; p < 16; ++p) mean[c] += tile.channel[c][p];
    mean[c] /= 16;
  }
  double covariance[3][3] = {};
  for (int p = 0; p < 16; ++p) {
    double d[3];
    for (int c = 0; c < 3; ++c) d[c] = tile.channel[c][p] - mean[c];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) covariance[i][j] += d[i] * d[j];
    }
  }
  // Start from the channel that varies most: never orthogonal to the axis
  // unless the colours do not vary at all.
  int widest = 0;
  for (int c = 1; c < 3; ++c) {
    if (covariance[c][c] > covariance[widest][widest]) widest = c;
  }
  double v[3] = {0, 0, 0};
  v[widest] = 1;
  for (int iteration = 0; iteration < 8; ++iteration) {
    double next[3];
    for (int i = 0; i < 3; ++i) next[i] = covariance[i][0] * v[0] + covariance[i][1] * v[1] + covariance[i][2] * v[2];
    const double length = std::max({std::abs(next[0]), std::abs(next[1]), std::abs(next[2])});
    if (length < 1e-12) break;
    for (int i = 0; i < 3; ++i) v[i] = next[i] / length;
  }
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int c = 0; c < 3; ++c) axis[c] = v[c] / length;
}

void EncodeBc1Colour(const std::uint8_t* rgba, EncodeQuality quality, std::uint8_t* out) {
  ColourTile tile;
  bool one_colour = true;
  for (int p = 0; p < 16; ++p) {
    for (int c = 0; c < 3; ++c) {
      tile.channel[c][p] = rgba[4 * p + c];
      one_colour = one_colour && rgba[4 * p + c] == rgba[c];
    }
  }
  Bc1Candidate best;
  std::array<int, 16> indices{};
  if (one_colour) {
    for (int c = 0; c < 3; ++c) {
      const SingleColourPair pair = SingleColour(kBits[c])[rgba[c]];
      best.ends[0][c] = pair.first;
      best.ends[1][c] = pair.second;
    }
    indices.fill(2);
  } else {
    double mean[3], axis[3];
    PrincipalAxis(tile, mean, axis);
    double low = 1e9, high = -1e9;
    for (int p = 0; p < 16; ++p) {
      double t = 0;
      for (int c = 0; c < 3; ++c) t += (tile.channel[c][p] - mean[c]) * axis[c];
      low = std::min(low, t);
      high = std::max(high, t);
    }
    double first[3], second[3];
    for (int c = 0; c < 3; ++c) {
      first[c] = mean[c] + axis[c] * high;
      second[c] = mean[c] + axis[c] * low;
    }
    best = ScoredBc1(tile, QuantizeEnds(first, second));
    // The two pixels farthest apart (the first such pair in pixel order), as
    // they are: every later step only takes what lowers the error, so no
    // level does worse than this plain encoding (the fuzz target holds the
    // encoder to it).
    int widest = -1, far_a = 0, far_b = 0;
    for (int a = 0; a < 16; ++a) {
      for (int b = a + 1; b < 16; ++b) {
        int distance = 0;
        for (int c = 0; c < 3; ++c) distance += (rgba[4 * a + c] - rgba[4 * b + c]) * (rgba[4 * a + c] - rgba[4 * b + c]);
        if (distance > widest) {
          widest = distance;
          far_a = a;
          far_b = b;
        }
      }
    }
    for (int c = 0; c < 3; ++c) {
      first[c] = rgba[4 * far_a + c];
      second[c] = rgba[4 * far_b + c];
    }
    if (const Bc1Candidate farthest = ScoredBc1(tile, QuantizeEnds(first, second)); farthest.error < best.error) {
      best = farthest;
    }
    // Fast: the axis's ends refined. Default: also the two best cluster
    // splits, then the nudges. Best: eight splits, nudged to the end.
    switch (quality) {
      case EncodeQuality::Fast: best = RefineBc1(tile, best, 2); break;
      case EncodeQuality::Default: {
        best = RefineBc1(tile, best, 4);
        const Bc1Candidate cluster = ClusterCandidate(tile, axis, 2, 4);
        if (cluster.error < best.error) best = cluster;
        best = NudgeBc1(tile, best, 2);
        break;
      }
      case EncodeQuality::Best: {
        best = RefineBc1(tile, best, 8);
        const Bc1Candidate cluster = ClusterCandidate(tile, axis, kMostSplits, 8);
        if (cluster.error < best.error) best = cluster;
        best = NudgeBc1(tile, best, 16);
        break;
      }
    }
    indices = Bc1Indices(tile, best.ends);
  }
  const auto pack = [](const std::array<int, 3>& end) {
    return static_cast<unsigned>((end[0] << 11) | (end[1] << 5) | end[2]);
  };
  const unsigned c0 = pack(best.ends[0]), c1 = pack(best.ends[1]);
  std::uint32_t bits = 0;
  for (int p = 0; p < 16; ++p) bits |= static_cast<std::uint32_t>(indices[p]) << (2 * p);
  out[0] = static_cast<std::uint8_t>(c0);
  out[1] = static_cast<std::uint8_t>(c0 >> 8);
  out[2] = static_cast<std::uint8_t>(c1);
  out[3] = static_cast<std::uint8_t>(c1 >> 8);
  for (int k = 0; k < 4; ++k) out[4 + k] = static_cast<std::uint8_t>(bits >> (8 * k));
}

// One channel of the 16 pixels.
std::array<std::uint8_t, 16> Channel(const std::uint8_t* rgba, int channel) {
  std::array<std::uint8_t, 16> values{};
  for (int p = 0; p < 16; ++p) values[p] = rgba[4 * p + channel];
  return values;
}

}  // namespace

void EncodeBc3Block(const std::uint8_t* rgba, EncodeQuality quality, std::uint8_t* block) {
  EncodeBc4(Channel(rgba, 3).data(), quality, block);
  EncodeBc1Colour(rgba, quality, block + 8);
}

void EncodeBc5Block(const std::uint8_t* rgba, EncodeQuality quality, std::uint8_t* block) {
  EncodeBc4(Channel(rgba, 0).data(), quality, block);
  EncodeBc4(Channel(rgba, 1).data(), quality, block + 8);
}

std::vector<std::uint8_t> EncodeBlocks(ImageEncoding encoding, const RgbaImage& picture,
                                       EncodeQuality quality, ThreadPool& pool) {
  void (*encode)(const std::uint8_t*, EncodeQuality, std::uint8_t*) = nullptr;
  switch (encoding) {
    case ImageEncoding::Bc7: encode = EncodeBc7Block; break;
    case ImageEncoding::Bc3: encode = EncodeBc3Block; break;
    case ImageEncoding::Bc5: encode = EncodeBc5Block; break;
    default: return {};
  }
  if (picture.width <= 0 || picture.height <= 0) return {};
  const std::size_t width = static_cast<std::size_t>(picture.width);
  const std::size_t height = static_cast<std::size_t>(picture.height);
  if (picture.pixels.size() / 4 / width != height || picture.pixels.size() != width * height * 4) return {};
  const std::size_t tiles_across = (width + 3) / 4;
  const std::size_t tiles_down = (height + 3) / 4;
  std::vector<std::uint8_t> out(tiles_across * tiles_down * kBlockBytes);
  pool.ForEach(tiles_down, [&](std::size_t ty) {
    std::uint8_t tile[64];
    for (std::size_t tx = 0; tx < tiles_across; ++tx) {
      for (std::size_t p = 0; p < 16; ++p) {
        const std::size_t x = std::min(4 * tx + p % 4, width - 1);
        const std::size_t y = std::min(4 * ty + p / 4, height - 1);
        std::copy_n(picture.pixels.data() + (y * width + x) * 4, 4, tile + 4 * p);
      }
      encode(tile, quality, out.data() + (ty * tiles_across + tx) * kBlockBytes);
    }
  });
  return out;
}

}  // namespace datfile
