#include "datfile/nearest_colour.h"

#include <algorithm>
#include <array>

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
