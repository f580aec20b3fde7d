// The PNG writer's deflate: the input's first byte gives the width in pixels
// (1 to 256), the second how many times the rest is laid end to end (1 to
// 64, so that small inputs reach several 64 KiB blocks and far repeats); the
// rest, so repeated and cut to whole rows, are the scanlines. libdeflate
// must inflate the stream to exactly them, within the bound; and every
// kernel level must write the same stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <libdeflate.h>

#include "each_kernel_level.h"
#include "fuzz_check.h"
#include "picture/png_deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t row_length = 1 + 4 * (std::size_t{data[0]} + 1);
  const std::size_t copies = std::size_t{data[1]} % 64 + 1;
  std::vector<std::uint8_t> rows;
  for (std::size_t copy = 0; copy < copies; ++copy) rows.insert(rows.end(), data + 2, data + size);
  rows.resize(rows.size() / row_length * row_length);
  if (rows.empty()) return 0;

  std::vector<std::uint8_t> stream(datfile::ScanlinesZlibBound(rows.size()));
  const std::size_t length = datfile::CompressScanlines(rows, row_length, stream.data());
  FUZZ_CHECK(length > 0 && length + 8 <= stream.size());
  std::vector<std::uint8_t> back(rows.size());
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  const libdeflate_result result =
      libdeflate_zlib_decompress(inflater, stream.data(), length, back.data(), back.size(), &got);
  libdeflate_free_decompressor(inflater);
  FUZZ_CHECK(result == LIBDEFLATE_SUCCESS);
  FUZZ_CHECK(got == rows.size() && back == rows);
  // Every kernel level writes the same stream.
  velmora_fuzz::ForEachKernelLevel([&](datfile::KernelLevel) {
    std::vector<std::uint8_t> again(stream.size());
    FUZZ_CHECK(datfile::CompressScanlines(rows, row_length, again.data()) == length);
    FUZZ_CHECK(std::equal(again.begin(), again.begin() + static_cast<std::ptrdiff_t>(length), stream.begin()));
  });
  return 0;
}
