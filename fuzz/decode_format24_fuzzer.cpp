// DecodeFormat24 in every display mode (the input's mode byte read as the
// viewer's item index: Bitmap, Mask, Both and values that act as Bitmap)
// against the per-pixel rule, and the BMP encoding of its bitmap; input
// layout in decoder_input.h.
#include "datfile/decode.h"
#include "decoder_fuzz.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return velmora_fuzz::FuzzDecoder(data, size, [](const velmora_fuzz::DecoderInput& input) {
    const datfile::DisplayMode mode = datfile::DisplayModeFromItemIndex(input.mode);
    auto result = datfile::DecodeFormat24(input.width, input.height, input.palette, input.pixels,
                                          mode);
    velmora_fuzz::CheckAgainstRule(input, datfile::kFormat24, mode, result);
    return result;
  });
}
