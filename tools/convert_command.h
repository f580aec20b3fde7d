// velmora-dat convert: chosen records of a file re-encoded, every other
// record copied byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <QString>

#include "datfile/rgba.h"
#include "datfile/thread_pool.h"
#include "tools/commands.h"
#include "tools/edit_commands.h"
#include "tools/edit_support.h"

namespace dattool {

// convert FILE -o OUT --encoding E [--quality Q] [--group G]... [--from LIST]
// [--jobs N].
int RunConvert(const Console& console, const QString& file, const EditOptions& options);

}  // namespace dattool
