#include "datfile/nearest_colour.h"

#include <algorithm>

namespace datfile {
namespace {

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

constexpr int kCellSide = 256 / NearestColourFinder::kCellsPerAxis;  // levels of a channel

unsigned CellOf(Colour colour) {
  constexpr int n = NearestColourFinder::kCellsPerAxis;
  return static_cast<unsigned>(Channel(colour, 0) / kCellSide +
                               n * (Channel(colour, 1) / kCellSide + n * (Channel(colour, 2) / kCellSide)));
}

// For a channel value and a cell's range along that channel: the squared
// distance to the range's nearest and farthest value. Looked up, since a
// cell's list weighs every palette entry against the cell.
struct AxisDistances {
  std::uint16_t nearest[NearestColourFinder::kCellsPerAxis][256];
  std::uint16_t farthest[NearestColourFinder::kCellsPerAxis][256];
};

constexpr AxisDistances MakeAxisDistances() {
  AxisDistances table{};
  for (int cell = 0; cell < NearestColourFinder::kCellsPerAxis; ++cell) {
    const int low = cell * kCellSide, high = low + kCellSide - 1;
    for (int value = 0; value < 256; ++value) {
      const int near = value < low ? low - value : value > high ? value - high : 0;
      const int far = value - low > high - value ? value - low : high - value;
      table.nearest[cell][value] = static_cast<std::uint16_t>(near * near);
      table.farthest[cell][value] = static_cast<std::uint16_t>(far * far);
    }
  }
  return table;
}

constexpr AxisDistances kAxisDistances = MakeAxisDistances();

}  // namespace

NearestColourFinder::NearestColourFinder(const Colour* colours, int count) {
  entries_.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count && k < 256; ++k) {
    entries_.push_back((colours[k] << 8) | static_cast<std::uint32_t>(k));
  }
}

std::uint8_t NearestColourFinder::Nearest(Colour colour) {
  const unsigned cell = CellOf(colour);
  if (list_size_[cell] == 0) BuildCellList(cell);
  return Search(lists_.data() + list_begin_[cell], list_size_[cell], colour);
}

// For every colour q in the cell, the nearest entry is no farther from q
// than the entry whose farthest point of the cell is nearest (the bound).
// So an entry whose nearest point of the cell lies beyond the bound is never
// the answer, and every entry that may be, ties included, is kept, in index
// order.
void NearestColourFinder::BuildCellList(unsigned cell) {
  const unsigned red = cell % kCellsPerAxis, green = cell / kCellsPerAxis % kCellsPerAxis,
                 blue = cell / kCellsPerAxis / kCellsPerAxis;
  const auto& nearest = kAxisDistances.nearest;
  const auto& farthest = kAxisDistances.farthest;
  std::array<int, 256> nearest_distance;
  int bound = 3 * 255 * 255;
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    const std::uint32_t entry = entries_[k];
    const int r = Channel(entry, 1), g = Channel(entry, 2), b = Channel(entry, 3);
    nearest_distance[k] = nearest[red][r] + nearest[green][g] + nearest[blue][b];
    bound = std::min(bound, farthest[red][r] + farthest[green][g] + farthest[blue][b]);
  }
  list_begin_[cell] = static_cast<std::uint32_t>(lists_.size());
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    if (nearest_distance[k] <= bound) lists_.push_back(entries_[k]);
  }
  list_size_[cell] = static_cast<std::uint16_t>(lists_.size() - list_begin_[cell]);
}

}  // namespace datfile
