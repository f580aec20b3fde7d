#include "datfile/nearest_colour.h"

#include <algorithm>
#include <array>

#include "index_painter.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace datfile {
namespace {

constexpr int kCoarseCellsPerAxis = 8;
constexpr int kFineCellsPerAxis = 16;

int Channel(std::uint32_t entry, int byte) { return static_cast<int>((entry >> (8 * byte)) & 0xFF); }

// Scans entries (colour << 8 | index) for the nearest to colour. Each
// candidate is ranked by distance << 8 | index, so the smallest rank is the
// nearest entry and, among equally near ones, the lowest index; taking the
// minimum needs no branch that the processor could mispredict.
std::uint8_t Search(const std::uint32_t* entries, std::size_t count, Colour colour) {
  const int red = Channel(colour, 0), green = Channel(colour, 1), blue = Channel(colour, 2);
  std::uint32_t best = 0xFFFFFFFFu;
  for (std::size_t k = 0; k < count; ++k) {
    const int dr = Channel(entries[k], 1) - red;
    const int dg = Channel(entries[k], 2) - green;
    const int db = Channel(entries[k], 3) - blue;
    const auto distance = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
    best = std::min(best, distance << 8 | (entries[k] & 0xFFu));
  }
  return static_cast<std::uint8_t>(best);
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#if !defined(__clang__)
// GCC 12 takes the undefined pass-through operand inside some AVX-512
// intrinsics (shifts, max, reductions) for a read of an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// Search for 16 entries at a time: no loop branch to mispredict for the short
// lists of the fine cells. The same ranks, so the same answer.
__attribute__((target("avx512f"))) std::uint8_t SearchVector(const std::uint32_t* entries,
                                                              std::size_t count, Colour colour) {
  const __m512i byte = _mm512_set1_epi32(0xFF);
  const __m512i red = _mm512_set1_epi32(Channel(colour, 0));
  const __m512i green = _mm512_set1_epi32(Channel(colour, 1));
  const __m512i blue = _mm512_set1_epi32(Channel(colour, 2));
  __m512i best = _mm512_set1_epi32(-1);
  for (std::size_t k = 0; k < count; k += 16) {
    const std::size_t left = count - k;
    const auto mask = static_cast<__mmask16>(left >= 16 ? 0xFFFFu : (1u << left) - 1);
    const __m512i e = _mm512_maskz_loadu_epi32(mask, entries + k);
    const __m512i dr = _mm512_sub_epi32(_mm512_and_si512(_mm512_srli_epi32(e, 8), byte), red);
    const __m512i dg = _mm512_sub_epi32(_mm512_and_si512(_mm512_srli_epi32(e, 16), byte), green);
    const __m512i db = _mm512_sub_epi32(_mm512_srli_epi32(e, 24), blue);
    const __m512i distance = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_mullo_epi32(dr, dr), _mm512_mullo_epi32(dg, dg)),
        _mm512_mullo_epi32(db, db));
    const __m512i rank = _mm512_or_si512(_mm512_slli_epi32(distance, 8), _mm512_and_si512(e, byte));
    best = _mm512_mask_min_epu32(best, mask, best, rank);
  }
  return static_cast<std::uint8_t>(_mm512_reduce_min_epu32(best));
}

// MakeList's filter for 16 entries at a time: the same bound and the same
// test, written out with compress stores. src and out do not overlap.
__attribute__((target("avx512f"))) std::size_t FilterCellVector(const std::uint32_t* src,
                                                                  std::size_t count,
                                                                  const int low[3], int side,
                                                                  std::uint32_t* out) {
  const __m512i byte = _mm512_set1_epi32(0xFF);
  const __m512i zero = _mm512_setzero_si512();
  __m512i lows[3], highs[3];
  for (int c = 0; c < 3; ++c) {
    lows[c] = _mm512_set1_epi32(low[c]);
    highs[c] = _mm512_set1_epi32(low[c] + side - 1);
  }
  // Up to 256 entries: 16 vectors of nearest distances kept for the second pass.
  __m512i nearest[16];
  __m512i bound = _mm512_set1_epi32(3 * 255 * 255);
  const std::size_t vectors = (count + 15) / 16;
  for (std::size_t v = 0; v < vectors; ++v) {
    const std::size_t left = count - 16 * v;
    const auto mask = static_cast<__mmask16>(left >= 16 ? 0xFFFFu : (1u << left) - 1);
    const __m512i e = _mm512_maskz_loadu_epi32(mask, src + 16 * v);
    __m512i near_sum = zero, far_sum = zero;
    for (int c = 0; c < 3; ++c) {
      const __m512i value = _mm512_and_si512(_mm512_srli_epi32(e, 8 * (c + 1)), byte);
      const __m512i below = _mm512_sub_epi32(lows[c], value);   // > 0 when value < low
      const __m512i above = _mm512_sub_epi32(value, highs[c]);  // > 0 when value > high
      const __m512i near = _mm512_max_epi32(zero, _mm512_max_epi32(below, above));
      const __m512i far = _mm512_max_epi32(_mm512_sub_epi32(value, lows[c]),
                                           _mm512_sub_epi32(highs[c], value));
      near_sum = _mm512_add_epi32(near_sum, _mm512_mullo_epi32(near, near));
      far_sum = _mm512_add_epi32(far_sum, _mm512_mullo_epi32(far, far));
    }
    nearest[v] = near_sum;
    bound = _mm512_mask_min_epi32(bound, mask, bound, far_sum);
  }
  const __m512i limit = _mm512_set1_epi32(_mm512_reduce_min_epi32(bound));
  std::size_t kept = 0;
  for (std::size_t v = 0; v < vectors; ++v) {
    const std::size_t left = count - 16 * v;
    const auto mask = static_cast<__mmask16>(left >= 16 ? 0xFFFFu : (1u << left) - 1);
    const __mmask16 keep = _mm512_mask_cmple_epi32_mask(mask, nearest[v], limit);
    _mm512_mask_compressstoreu_epi32(out + kept, keep,
                                     _mm512_maskz_loadu_epi32(mask, src + 16 * v));
    kept += static_cast<std::size_t>(__builtin_popcount(keep));
  }
  return kept;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define DATFILE_VECTOR_SEARCH 1
#endif

template <int kCellsPerAxis>
unsigned CellOf(Colour colour) {
  constexpr int side = 256 / kCellsPerAxis;
  return static_cast<unsigned>(
      Channel(colour, 0) / side +
      kCellsPerAxis * (Channel(colour, 1) / side + kCellsPerAxis * (Channel(colour, 2) / side)));
}

// For a channel value and a cell's range along that channel: the squared
// distance to the range's nearest and farthest value. Looked up, since a
// list weighs every candidate against the cell.
template <int kCellsPerAxis>
struct AxisDistances {
  std::uint16_t nearest[kCellsPerAxis][256];
  std::uint16_t farthest[kCellsPerAxis][256];
};

template <int kCellsPerAxis>
constexpr AxisDistances<kCellsPerAxis> MakeAxisDistances() {
  constexpr int side = 256 / kCellsPerAxis;
  AxisDistances<kCellsPerAxis> table{};
  for (int cell = 0; cell < kCellsPerAxis; ++cell) {
    const int low = cell * side, high = low + side - 1;
    for (int value = 0; value < 256; ++value) {
      const int near = value < low ? low - value : value > high ? value - high : 0;
      const int far = value - low > high - value ? value - low : high - value;
      table.nearest[cell][value] = static_cast<std::uint16_t>(near * near);
      table.farthest[cell][value] = static_cast<std::uint16_t>(far * far);
    }
  }
  return table;
}

template <int kCellsPerAxis>
constexpr AxisDistances<kCellsPerAxis> kAxisDistances = MakeAxisDistances<kCellsPerAxis>();

}  // namespace

NearestColourFinder::NearestColourFinder(const Colour* colours, int count) {
  entries_.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count && k < 256; ++k) {
    entries_.push_back((colours[k] << 8) | static_cast<std::uint32_t>(k));
  }
}

std::uint8_t NearestColourFinder::Nearest(Colour colour) {
  if (entries_.empty()) return 0;
  if (fine_.size.empty()) {
    constexpr int coarse_cells = kCoarseCellsPerAxis * kCoarseCellsPerAxis * kCoarseCellsPerAxis;
    constexpr int fine_cells = kFineCellsPerAxis * kFineCellsPerAxis * kFineCellsPerAxis;
    coarse_ = {std::vector<std::uint32_t>(coarse_cells), std::vector<std::uint16_t>(coarse_cells)};
    fine_ = {std::vector<std::uint32_t>(fine_cells), std::vector<std::uint16_t>(fine_cells)};
  }
  const unsigned fine = CellOf<kFineCellsPerAxis>(colour);
  if (fine_.size[fine] == 0) {
    const unsigned coarse = CellOf<kCoarseCellsPerAxis>(colour);
    if (coarse_.size[coarse] == 0) {
      MakeList<kCoarseCellsPerAxis>(entries_, 0, entries_.size(), coarse, coarse_);
    }
    MakeList<kFineCellsPerAxis>(lists_, coarse_.begin[coarse], coarse_.size[coarse], fine, fine_);
  }
#ifdef DATFILE_VECTOR_SEARCH
  if (VectorKernelsEnabled()) {
    return SearchVector(lists_.data() + fine_.begin[fine], fine_.size[fine], colour);
  }
#endif
  return Search(lists_.data() + fine_.begin[fine], fine_.size[fine], colour);
}

// For every colour q in the cell, the nearest entry is no farther from q
// than any entry's farthest point of the cell, so no farther than the least
// of those (the bound). An entry whose nearest point of the cell lies beyond
// the bound is never the answer; every entry that may be, ties included, is
// kept, in index order. The candidates come from source[begin, begin +
// count): the whole palette, or a coarse cell's list, which already holds
// every entry that may be nearest inside the fine cell (and a bound taken
// over fewer entries is still a bound). Indices, not pointers, into source:
// it may be lists_ itself, which grows here.
template <int kCellsPerAxis>
void NearestColourFinder::MakeList(const std::vector<std::uint32_t>& source, std::size_t begin,
                                   std::size_t count, unsigned cell, Grid& grid) {
  const unsigned red = cell % kCellsPerAxis, green = cell / kCellsPerAxis % kCellsPerAxis,
                 blue = cell / kCellsPerAxis / kCellsPerAxis;
#ifdef DATFILE_VECTOR_SEARCH
  if (VectorKernelsEnabled()) {
    constexpr int side = 256 / kCellsPerAxis;
    const int low[3] = {static_cast<int>(red) * side, static_cast<int>(green) * side,
                        static_cast<int>(blue) * side};
    const std::size_t start = lists_.size();
    lists_.resize(start + count);
    const std::size_t kept =
        FilterCellVector(source.data() + begin, count, low, side, lists_.data() + start);
    lists_.resize(start + kept);
    grid.begin[cell] = static_cast<std::uint32_t>(start);
    grid.size[cell] = static_cast<std::uint16_t>(kept);
    return;
  }
#endif
  const auto& nearest = kAxisDistances<kCellsPerAxis>.nearest;
  const auto& farthest = kAxisDistances<kCellsPerAxis>.farthest;
  std::array<int, 256> nearest_distance;
  int bound = 3 * 255 * 255;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t entry = source[begin + k];
    const int r = Channel(entry, 1), g = Channel(entry, 2), b = Channel(entry, 3);
    nearest_distance[k] = nearest[red][r] + nearest[green][g] + nearest[blue][b];
    bound = std::min(bound, farthest[red][r] + farthest[green][g] + farthest[blue][b]);
  }
  grid.begin[cell] = static_cast<std::uint32_t>(lists_.size());
  for (std::size_t k = 0; k < count; ++k) {
    if (nearest_distance[k] <= bound) lists_.push_back(source[begin + k]);
  }
  grid.size[cell] = static_cast<std::uint16_t>(lists_.size() - grid.begin[cell]);
}

}  // namespace datfile
