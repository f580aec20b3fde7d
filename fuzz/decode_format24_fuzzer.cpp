// DecodeFormat24 in every display mode (the input's mode byte: Bitmap, Mask,
// Both and values that act as Bitmap) against the per-pixel rule, and the BMP
// encoding of its bitmap; input layout in decoder_input.h.
#include "datfile/decode.h"
#include "decoder_fuzz.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return velmora_fuzz::FuzzDecoder(data, size, [](const velmora_fuzz::DecoderInput& input) {
    auto result = datfile::DecodeFormat24(input.width, input.height, input.palette, input.pixels,
                                          input.mode);
    velmora_fuzz::CheckAgainstRule(input, datfile::kFormat24, input.mode, result);
    if (input.mode != datfile::kModeMask && input.mode != datfile::kModeBoth) {
      const auto as_bitmap = datfile::DecodeFormat24(input.width, input.height, input.palette,
                                                     input.pixels, datfile::kModeBitmap);
      FUZZ_CHECK(as_bitmap.status == result.status);
      FUZZ_CHECK(as_bitmap.value.pixels() == result.value.pixels());
    }
    return result;
  });
}
