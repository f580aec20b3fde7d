/*
 * Converts between a fuzzer's bytes and a decoder's arguments. Past the fixed head nothing is
 * rejected: a palette claim too large for the input is cut down and the remaining bytes become
 * pixels. Writing an input and parsing it again gives the same values while the mode fits a signed
 * byte, the palette count fits 16 bits and colours use their low 24 bits.
 */
#include "decoder_input.h"

#include <algorithm>

namespace velmora_fuzz {
namespace {

std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

std::optional<DecoderInput> ParseDecoderInput(const std::uint8_t* data, std::size_t size) {
  if (size < kDecoderInputHeadSize) return std::nullopt;
  DecoderInput input;
  input.width = static_cast<std::int32_t>(U32(data));
  input.height = static_cast<std::int32_t>(U32(data + 4));
  input.mode = static_cast<std::int8_t>(data[8]);
  const std::size_t claimed = std::size_t{data[9]} | std::size_t{data[10]} << 8;
  // The length check above keeps the subtraction from wrapping. With 21 bytes and 5 entries
  // claimed, 10 / 3 leaves 3 entries and one byte of pixel data.
  const std::size_t entries = std::min(claimed, (size - kDecoderInputHeadSize) / 3);
  const std::uint8_t* rgb = data + kDecoderInputHeadSize;
  input.palette.resize(entries);
  for (std::size_t k = 0; k < entries; ++k, rgb += 3) {
    input.palette[k] = datfile::Colour{rgb[0]} | datfile::Colour{rgb[1]} << 8 |
                       datfile::Colour{rgb[2]} << 16;
  }
  // The loop has left rgb just past the last palette entry used; pixels may be empty.
  input.pixels.assign(rgb, data + size);
  return input;
}

std::vector<std::uint8_t> DecoderInputBytes(const DecoderInput& input) {
  std::vector<std::uint8_t> out;
  Put32(out, static_cast<std::uint32_t>(input.width));
  Put32(out, static_cast<std::uint32_t>(input.height));
  out.push_back(static_cast<std::uint8_t>(input.mode));
  out.push_back(static_cast<std::uint8_t>(input.palette.size()));
  out.push_back(static_cast<std::uint8_t>(input.palette.size() >> 8));
  for (const datfile::Colour colour : input.palette) {
    out.push_back(static_cast<std::uint8_t>(colour));
    out.push_back(static_cast<std::uint8_t>(colour >> 8));
    out.push_back(static_cast<std::uint8_t>(colour >> 16));
  }
  out.insert(out.end(), input.pixels.begin(), input.pixels.end());
  return out;
}

}  // namespace velmora_fuzz
