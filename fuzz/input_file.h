// The record walk reads files by path, so its fuzz targets hand the input over
// as a file: one temporary file per process, rewritten for every input and
// removed when the process ends normally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace velmora_fuzz {

// Replaces the process's input file with data and returns its path.
const std::filesystem::path& WriteInputFile(const std::uint8_t* data, std::size_t size);

}  // namespace velmora_fuzz
