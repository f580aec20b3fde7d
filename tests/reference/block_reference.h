// Comparing the block decoders and the DDS reader with bc7enc, the reference
// encoder: run it on a PNG, read the DDS it writes and decode its blocks, and
// compare with the PNG it unpacks itself. Shared by the tests of
// tests/reference/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QImage>
#include <QString>
#include <QStringList>

#include "datfile/dds.h"

namespace velmora_reference {

enum class BlockEncoding { kBc7, kBc3, kBc5 };

const char* EncodingName(BlockEncoding encoding);

// A picture of width * height pixels decoded from its blocks, tile by tile,
// the tiles on the right and bottom edges cropped to the picture: R, G, B, A
// bytes, row by row. blocks holds ceil(width / 4) * ceil(height / 4) blocks.
std::vector<std::uint8_t> DecodeBlocks(BlockEncoding encoding, std::span<const std::uint8_t> blocks,
                                       int width, int height);

// The record encoding of each.
datfile::ImageEncoding ImageEncodingOf(BlockEncoding encoding);

// A DDS file read whole through datfile's reader; empty with a reason in
// *error when it cannot be read or is refused.
std::optional<datfile::DdsPicture> ReadDdsFile(const std::filesystem::path& path, std::string* error);

// Where bc7enc comes from: scripts/fetch-bc7enc, run once per build folder
// (the program is kept in cache_dir; a lock keeps parallel tests from
// fetching twice). Empty with a reason when it cannot be had.
std::optional<std::filesystem::path> FindBc7enc(std::string* reason);

// bc7enc's options for each encoding: BC7 through bc7e (-U, every mode) at its
// highest quality, BC3 (-3) and BC5 (-5) with their defaults.
QStringList Bc7encOptions(BlockEncoding encoding);

// Runs bc7enc with the options on input, writing dds and unpacked (its own
// decoding of the blocks, as PNG). False with bc7enc's output in *error.
bool RunBc7enc(const std::filesystem::path& program, const QStringList& options,
               const std::filesystem::path& input, const std::filesystem::path& dds,
               const std::filesystem::path& unpacked, std::string* error);

// bc7enc's own decoding, as R, G, B, A bytes row by row. It writes colour and
// alpha apart: red, green and blue to the unpacked PNG (whose alpha is always
// 255), alpha as grey to the PNG beside it named <stem>_alpha.png. False with
// a reason when either is missing, of another size, or the alpha not grey.
bool ReadUnpacked(const std::filesystem::path& unpacked, int width, int height,
                  std::vector<std::uint8_t>* rgba, std::string* error);

// Empty when equal; else the number of differing pixels and the first few,
// with their positions and both values.
std::string CompareRgba(std::span<const std::uint8_t> expected, std::span<const std::uint8_t> actual,
                        int width, int height);

// Blocks of a picture of R, G, B, A bytes (row by row), tiles row by row,
// each made by encode from its 64 bytes; edge tiles repeat the picture's last
// column and row.
std::vector<std::uint8_t> EncodeTiles(std::span<const std::uint8_t> rgba, int width, int height,
                                      const std::function<void(const std::uint8_t*, std::uint8_t*)>& encode);

// PSNR of b against a, both R, G, B, A bytes, over the first `channels` of
// each pixel (4: every byte; 2: red and green, what BC5 keeps), every channel
// weighed alike; 99 dB when they are equal.
double Psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, int channels);

// The BC7 mode of a block (0 to 7), or 8 for a first byte of 0 (no mode).
int Bc7Mode(const std::uint8_t* block);

}  // namespace velmora_reference
