// Pack: a folder that export all wrote with its manifest.json, made into a
// new .dat file, each picture read and encoded when the streaming writer
// reaches its record (one new record in memory at a time). velmora-dat pack
// prints the outcome.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <QString>

#include "datfile/dat_edit.h"
#include "workbench/records.h"

namespace velmora {

struct PackChoice {
  // Every record in this encoding; without it each in its manifest encoding.
  std::optional<datfile::ImageEncoding> encoding;
  BlockSettings blocks;
};

struct PackReport {
  enum class Fault {
    None,
    Manifest,      // manifest.json cannot be read, or a record of it is incomplete
    NotWritable,   // a record's encoding cannot be written
    Picture,       // a picture cannot be read
    NotEncoded,    // a picture cannot be encoded
  };
  Fault fault = Fault::None;
  QString where;  // the file the fault is about: manifest.json or the picture
  QString why;
  std::size_t records = 0;  // in the manifest
  datfile::DatWriteResult written;  // when the manifest was whole
  bool cancelled = false;           // the write stopped at the hook's word
};

struct PackHooks {
  // Before each record is made (done of total): false cancels the write,
  // which then leaves the target as it was.
  std::function<bool(std::size_t done, std::size_t total)> progress;
};

PackReport PackFolder(const QString& folder, const QString& target, const PackChoice& choice,
                      const PackHooks& hooks = {});

}  // namespace velmora
