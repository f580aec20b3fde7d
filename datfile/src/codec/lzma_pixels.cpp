#include "datfile/lzma_pixels.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace datfile {
namespace {

// The output buffer starts at this size (or the image's, when smaller) and
// doubles as the stream yields more.
constexpr std::size_t kFirstOutputChunk = std::size_t{1} << 20;

struct StreamEnd {
  void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

// Reads the 5 property bytes into options for a decoder that knows the
// inflated size and accepts an end marker right after it.
DatStatus DecodeProperties(const tPIX& data, std::size_t size,
                            lzma_options_lzma& options) {
  if (data.size() < kLzmaPropertiesSize) return DatStatus::BadLzmaProperties;
  lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
  if (lzma_properties_decode(&filter, nullptr, data.data(), kLzmaPropertiesSize) != LZMA_OK) {
    return DatStatus::BadLzmaProperties;
  }
  options = *static_cast<const lzma_options_lzma*>(filter.options);
  std::free(filter.options);  // allocated by liblzma with the default allocator

  // A match never reaches back past the first byte produced, so a dictionary
  // larger than the image is never used; capping it keeps a forged size in
  // the properties from allocating up to 4 GiB. (liblzma raises one below
  // its minimum itself.)
  options.dict_size = static_cast<std::uint32_t>(
      std::min<std::size_t>(options.dict_size, std::max<std::size_t>(size, LZMA_DICT_SIZE_MIN)));
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(options, size);
  return DatStatus::Ok;
}

}  // namespace

DatStatus InflateLzmaPixels(const tPIX& data, std::size_t size,
                             std::vector<std::uint8_t>& out) {
  out.clear();
  lzma_options_lzma options;
  if (const DatStatus status = DecodeProperties(data, size, options); status != DatStatus::Ok) {
    return status;
  }
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  switch (lzma_raw_decoder(&stream, filters)) {
    case LZMA_OK: break;
    case LZMA_MEM_ERROR: return DatStatus::OutOfMemory;
    default: return DatStatus::BadLzmaProperties;
  }
  const std::unique_ptr<lzma_stream, StreamEnd> end_stream(&stream);

  stream.next_in = data.data() + kLzmaPropertiesSize;
  stream.avail_in = data.size() - kLzmaPropertiesSize;
  for (;;) {
    if (stream.avail_out == 0 && out.size() < size) {
      out.resize(out.empty() ? std::min(size, kFirstOutputChunk) : std::min(size, out.size() * 2));
      stream.next_out = out.data() + stream.total_out;
      stream.avail_out = out.size() - static_cast<std::size_t>(stream.total_out);
    }
    switch (lzma_code(&stream, LZMA_FINISH)) {
      case LZMA_STREAM_END: return DatStatus::Ok;  // the decoder stops at exactly size bytes
      case LZMA_OK: break;
      case LZMA_MEM_ERROR: return DatStatus::OutOfMemory;
      case LZMA_BUF_ERROR: return DatStatus::TruncatedLzmaStream;
      case LZMA_DATA_ERROR:
        // With the image complete, the only error left is data that goes on
        // where the end (marker or finished range coder) should be.
        return stream.total_out == size ? DatStatus::OversizedLzmaStream
                                        : DatStatus::CorruptLzmaStream;
      default: return DatStatus::CorruptLzmaStream;
    }
    // All input taken, and either room left or the image complete without
    // its end: the stream needs bytes that the record does not hold.
    if (stream.avail_in == 0 && (stream.avail_out != 0 || out.size() == size)) {
      return DatStatus::TruncatedLzmaStream;
    }
  }
}

tPIX DeflateLzmaPixels(const std::vector<std::uint8_t>& bytes) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) return {};
  // A dictionary beyond the input only costs the encoder memory.
  options.dict_size = static_cast<std::uint32_t>(
      std::clamp<std::size_t>(bytes.size(), LZMA_DICT_SIZE_MIN, options.dict_size));
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  // LZMA grows incompressible data by far less than half.
  tPIX out(kLzmaPropertiesSize + bytes.size() + bytes.size() / 2 + 4096);
  if (lzma_properties_encode(filters, out.data()) != LZMA_OK) return {};
  std::size_t written = kLzmaPropertiesSize;
  if (lzma_raw_buffer_encode(filters, nullptr, bytes.data(), bytes.size(), out.data(), &written,
                             out.size()) != LZMA_OK) {
    return {};
  }
  out.resize(written);
  return out;
}

}  // namespace datfile
