// DecodeFormat23 against the per-pixel rule, and the BMP encoding of its
// bitmap; input layout in decoder_input.h (the display mode byte is not used).
#include "datfile/decode.h"
#include "decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return velmora_fuzz::FuzzDecoder(data, size, [](const velmora_fuzz::DecoderInput& input) {
    auto result = datfile::DecodeFormat23(input.width, input.height, input.palette, input.pixels);
    velmora_fuzz::CheckAgainstRule(input, datfile::kFormat23, datfile::DisplayMode::Bitmap, result);
    return result;
  });
}
