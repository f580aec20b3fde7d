// The record walk over the input's bytes, read from memory (no file):
// ReadDatDirectory, then ReadDatImage for pairs that are listed and for one
// taken from the input's last four bytes (listed or not), and ReadDatImageAt
// for the listed records looked up. Besides memory safety it checks that the
// walks agree: they follow the same chain, so a listed pair is always reached
// by the lookup, an unlisted pair fails the way the listing did, and a read
// at a listed offset gives what the lookup of its pair gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "datfile/byte_source.h"
#include "datfile/dat_file.h"
#include "fuzz_check.h"

namespace {

using datfile::DatImageEntry;
using datfile::DatStatus;

// A lookup walks the chain up to the match, up to 65,535 heads: a handful of
// lookups per input keeps the fuzzer fast.
constexpr std::size_t kListedPairsLookedUp = 3;

struct Pair {
  std::uint16_t GroupId;
  std::uint16_t ImageId;
};

const DatImageEntry* FirstListed(const std::vector<DatImageEntry>& listing, Pair pair) {
  const auto it = std::find_if(listing.begin(), listing.end(), [&](const DatImageEntry& entry) {
    return entry.GroupId == pair.GroupId && entry.ImageId == pair.ImageId;
  });
  return it == listing.end() ? nullptr : &*it;
}

void CheckLookup(std::span<const std::uint8_t> bytes,
                 const datfile::Result<std::vector<DatImageEntry>>& listing, Pair pair) {
  const std::size_t file_size = bytes.size();
  const auto image = datfile::ReadDatImage(bytes, pair.GroupId, pair.ImageId);
  const DatImageEntry* listed = FirstListed(listing.value, pair);
  if (listed != nullptr) {
    const auto at = datfile::ReadDatImageAt(bytes, *listed);
    FUZZ_CHECK(at.status == image.status);
    FUZZ_CHECK(at.value.palette == image.value.palette && at.value.pixels == image.value.pixels);
  }
  if (listed == nullptr) {
    FUZZ_CHECK(image.status ==
               (listing.status == DatStatus::Ok ? DatStatus::NotFound : listing.status));
    return;
  }
  // The lookup reaches the record; only its palette or pixels may fail.
  FUZZ_CHECK(image.status == DatStatus::Ok || image.status == DatStatus::BadColourCount ||
             image.status == DatStatus::TruncatedPalette ||
             image.status == DatStatus::BadPixelLength ||
             image.status == DatStatus::TruncatedPixels);
  if (!image.ok()) {
    FUZZ_CHECK(image.value.palette.empty() && image.value.pixels.empty());
    return;
  }
  FUZZ_CHECK(image.value.ImageFormat == listed->ImageFormat);
  FUZZ_CHECK(image.value.width == listed->width && image.value.height == listed->height);
  // A palette of ColourCount entries, but none for format 25, whose count
  // selects the encoding and may be anything.
  const std::int32_t count = image.value.ColourCount;
  if (datfile::HasNoPalette(image.value.ImageFormat)) {
    FUZZ_CHECK(image.value.palette.empty());
  } else {
    FUZZ_CHECK(count >= 0 && count <= datfile::kMaxColourCount);
    FUZZ_CHECK(image.value.palette.size() == static_cast<std::size_t>(count));
  }
  // Nothing larger than the file is ever read.
  FUZZ_CHECK(image.value.palette.size() * 3 + image.value.pixels.size() <= file_size);
  for (const datfile::Colour colour : image.value.palette) FUZZ_CHECK(colour <= 0xFFFFFFu);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto listing = datfile::ReadDatDirectory(bytes);
  FUZZ_CHECK(listing.status != DatStatus::OpenFailed && listing.status != DatStatus::ReadFailed);
  const std::size_t claimed = size >= 14 ? std::size_t{data[12]} | std::size_t{data[13]} << 8 : 0;
  if (listing.ok()) {
    FUZZ_CHECK(listing.value.size() == claimed);
  } else if (listing.status == DatStatus::TruncatedRecordHead) {
    FUZZ_CHECK(listing.value.size() < claimed);
  } else {
    // A broken header or group table lists nothing.
    FUZZ_CHECK(listing.value.empty());
  }
  for (std::size_t k = 0; k < listing.value.size(); ++k) {
    FUZZ_CHECK(listing.value[k].ordinal == static_cast<int>(k + 1));
  }

  // The first, middle and last listed records, then the input's own pair.
  const std::vector<DatImageEntry>& entries = listing.value;
  if (!entries.empty()) {
    const std::size_t positions[kListedPairsLookedUp] = {0, entries.size() / 2,
                                                         entries.size() - 1};
    for (const std::size_t k : positions) {
      CheckLookup(bytes, listing, {entries[k].GroupId, entries[k].ImageId});
    }
  }
  if (size >= 4) {
    const std::uint8_t* tail = data + size - 4;
    CheckLookup(bytes, listing,
                {static_cast<std::uint16_t>(tail[0] | tail[1] << 8),
                 static_cast<std::uint16_t>(tail[2] | tail[3] << 8)});
  }
  return 0;
}
