// The body shared by the decoder fuzz targets: parse the input (see
// decoder_input.h), decode at each kernel level, check the bitmap, encode it
// as BMP and check the encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "datfile/bitmap.h"
#include "datfile/decode.h"
#include "datfile/status.h"
#include "decoder_input.h"
#include "each_kernel_level.h"
#include "fuzz_check.h"

namespace velmora_fuzz {

// Pictures the library accepts but larger than this are skipped: they cost
// time per input and find nothing that a smaller one does not. Larger claims
// that the library refuses (ImageTooLarge) are still decoded, since refusing
// them without allocating is what the fuzzer checks.
inline constexpr std::int64_t kFuzzMaxPixels = std::int64_t{1} << 18;

bool ExceedsFuzzCap(std::int32_t width, std::int32_t height);

// Aborts unless the decode result fits its input: the right status for the
// size, the size and colour table asked for, only valid colour indices, and a
// BMP encoding of the exact layout.
void CheckDecodeAndBmp(const DecoderInput& input, const datfile::Result<datfile::Bitmap>& result);

// Aborts unless every pixel of a successful decode holds what the per-pixel
// rule paints (Bitmap::SetPixel with palette[i], the grey (a, a, a) in Mask,
// ScaleByAlpha(palette[i], a) in Both; indices past the palette unpainted
// except in Mask), the definition that the decoders' maps must keep. Checked
// up to kRuleCheckPixels: the rule searches the palette for every pixel.
inline constexpr std::int64_t kRuleCheckPixels = 4096;
void CheckAgainstRule(const DecoderInput& input, std::uint16_t format, datfile::DisplayMode mode,
                      const datfile::Result<datfile::Bitmap>& result);

// Decodes at each kernel level the processor has: the plain level's result
// is checked, and every other level must give its status and pixels.
template <typename Decode>
int FuzzDecoder(const std::uint8_t* data, std::size_t size, Decode&& decode) {
  const auto input = ParseDecoderInput(data, size);
  if (!input || ExceedsFuzzCap(input->width, input->height)) return 0;
  std::optional<datfile::Result<datfile::Bitmap>> plain;
  ForEachKernelLevel([&](datfile::KernelLevel) {
    datfile::Result<datfile::Bitmap> result = decode(*input);
    if (!plain) {
      CheckDecodeAndBmp(*input, result);
      plain = std::move(result);
    } else {
      FUZZ_CHECK(result.status == plain->status && result.value.pixels() == plain->value.pixels());
    }
  });
  return 0;
}

}  // namespace velmora_fuzz
