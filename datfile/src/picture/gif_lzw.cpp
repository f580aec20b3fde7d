#include "picture/gif_lzw.h"

#include <algorithm>
#include <memory>

namespace datfile {
namespace {

// Packs codes into bytes, least significant bit first, and the bytes into
// sub-blocks of at most 255.
class SubBlockWriter {
 public:
  explicit SubBlockWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void Put(std::uint32_t code, int width) {
    bits_ |= code << count_;
    count_ += width;
    for (; count_ >= 8; count_ -= 8, bits_ >>= 8) Byte(static_cast<std::uint8_t>(bits_));
  }

  // The last bits, padded with zeros, and the block terminator.
  void Finish() {
    if (count_ > 0) Byte(static_cast<std::uint8_t>(bits_));
    out_.push_back(0);
  }

 private:
  void Byte(std::uint8_t byte) {
    if (block_left_ == 0) {
      length_at_ = out_.size();
      out_.push_back(0);
      block_left_ = 255;
    }
    out_.push_back(byte);
    ++out_[length_at_];
    --block_left_;
  }

  std::vector<std::uint8_t>& out_;
  std::uint32_t bits_ = 0;  // fewer than 8 pending bits, then a code of at most 12
  int count_ = 0;
  std::size_t length_at_ = 0;
  int block_left_ = 0;
};

// The encoder's table: (prefix code, index) -> code, open addressing. Twice
// the codes a table holds keeps the probes short.
class StringTable {
 public:
  static constexpr std::uint32_t kSlots = 2 * kGifMaxCodes;

  void Clear() { keys_.fill(0); }

  // The slot of key (prefix << 8 | index): its code when found, or where
  // to add it.
  std::uint32_t Find(std::uint32_t key) const {
    std::uint32_t slot = (key * 2654435761u) >> (32 - 13);
    while (keys_[slot] != 0 && keys_[slot] != key + 1) slot = (slot + 1) & (kSlots - 1);
    return slot;
  }
  bool Has(std::uint32_t slot) const { return keys_[slot] != 0; }
  std::uint16_t Code(std::uint32_t slot) const { return codes_[slot]; }
  void Add(std::uint32_t slot, std::uint32_t key, std::uint32_t code) {
    keys_[slot] = key + 1;  // 0 marks an empty slot
    codes_[slot] = static_cast<std::uint16_t>(code);
  }

 private:
  std::array<std::uint32_t, kSlots> keys_{};
  std::array<std::uint16_t, kSlots> codes_{};
};
static_assert(StringTable::kSlots == 1u << 13);

}  // namespace

void AppendGifLzw(std::span<const std::uint8_t> indices, int min_code_size, std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(min_code_size));
  SubBlockWriter writer(out);
  const std::uint32_t clear = 1u << min_code_size, end = clear + 1;
  int width = min_code_size + 1;
  std::uint32_t next = end + 1;
  // The decoder adds a string one code later than the encoder (it needs the
  // next code's first index), so its table holds next - 1 codes when it
  // reads the code written now: the width grows once next passes 2^width,
  // not when it reaches it.
  const auto added = [&] {
    ++next;
    if (next > (1u << width) && width < kGifMaxCodeBits) ++width;
  };
  writer.Put(clear, width);
  if (!indices.empty()) {
    auto table = std::make_unique<StringTable>();
    std::uint32_t prefix = indices[0];
    for (std::size_t k = 1; k < indices.size(); ++k) {
      const std::uint32_t key = prefix << 8 | indices[k];
      const std::uint32_t slot = table->Find(key);
      if (table->Has(slot)) {
        prefix = table->Code(slot);
        continue;
      }
      writer.Put(prefix, width);
      table->Add(slot, key, next);
      added();
      // Full: the last code added (4095) is never written, so the decoder,
      // one behind, reads the clear before it would add one past its table.
      if (next == kGifMaxCodes) {
        writer.Put(clear, width);
        table->Clear();
        width = min_code_size + 1;
        next = end + 1;
      }
      prefix = indices[k];
    }
    writer.Put(prefix, width);
    // The decoder adds a string for that last code too (unless its table
    // is full) before it reads the end code.
    if (next < kGifMaxCodes) added();
  }
  writer.Put(end, width);
  writer.Finish();
}

LzwDecoded GifLzwDecoder::Decode(std::span<const std::uint8_t> sub_blocks, int min_code_size,
                                 std::span<std::uint8_t> out) {
  const std::uint32_t clear = 1u << min_code_size, end = clear + 1;
  for (std::uint32_t code = 0; code < clear; ++code) {
    suffix_[code] = first_[code] = static_cast<std::uint8_t>(code);
    length_[code] = 1;
  }
  int width = min_code_size + 1;
  std::uint32_t next = end + 1;
  std::uint32_t previous = kGifMaxCodes;  // none: the first code since a clear
  std::size_t at = 0, block_left = 0;
  bool blocks_ended = false;
  std::uint32_t bits = 0;
  int count = 0;
  std::size_t pos = 0;
  while (pos < out.size()) {
    while (count < width) {
      while (block_left == 0 && !blocks_ended) {
        if (at >= sub_blocks.size() || sub_blocks[at] == 0) {
          blocks_ended = true;
        } else {
          block_left = sub_blocks[at++];
        }
      }
      if (blocks_ended || at >= sub_blocks.size()) return {pos, LzwEnd::DataEnd};
      bits |= std::uint32_t{sub_blocks[at++]} << count;
      count += 8;
      --block_left;
    }
    const std::uint32_t code = bits & ((1u << width) - 1);
    bits >>= width;
    count -= width;
    if (code == clear) {
      width = min_code_size + 1;
      next = end + 1;
      previous = kGifMaxCodes;
      continue;
    }
    if (code == end) return {pos, LzwEnd::EndCode};
    if (previous == kGifMaxCodes) {
      if (code >= clear) return {pos, LzwEnd::CorruptCode};
      out[pos++] = static_cast<std::uint8_t>(code);
      previous = code;
      continue;
    }
    if (code > next) return {pos, LzwEnd::CorruptCode};
    if (next < kGifMaxCodes) {
      // code == next is the string being added itself ("KwKwK"): the
      // previous string and its own first index.
      prefix_[next] = static_cast<std::uint16_t>(previous);
      suffix_[next] = code < next ? first_[code] : first_[previous];
      first_[next] = first_[previous];
      length_[next] = static_cast<std::uint16_t>(length_[previous] + 1);
      ++next;
      if (next == (1u << width) && width < kGifMaxCodeBits) ++width;
    }
    // The string from its end back; what would fall past out is dropped.
    const std::size_t length = length_[code];
    const std::size_t room = out.size() - pos;
    std::uint32_t walk = code;
    for (std::size_t k = length; k > room; --k) walk = prefix_[walk];
    const std::size_t written = std::min(length, room);
    for (std::size_t k = written; k-- > 0;) {
      out[pos + k] = suffix_[walk];
      walk = prefix_[walk];
    }
    pos += written;
    previous = code;
  }
  return {pos, LzwEnd::Filled};
}

}  // namespace datfile
