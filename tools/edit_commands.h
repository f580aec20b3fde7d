// The commands of velmora-dat that look at a .dat file as a whole or write a
// new one: info, check, replace, add, remove, pack and convert, and the
// manifest that export-all --manifest writes for pack.
//
// FILE is read by its heads, never whole: each new file is streamed from an
// edit plan (dat_edit.h), untouched records copied file to file byte for
// byte, new records made one at a time; OUT may be FILE itself, and FILE
// stays as it was until the new file is complete on disk.
#pragma once

#include <cstdint>
#include <vector>

#include <QString>
#include <QStringList>

#include "tools/commands.h"

namespace dattool {

struct EditOptions {
  bool json = false;   // info --json
  QString output;      // -o OUT: replace, add, remove, pack
  QString encoding;    // --encoding E; empty for the default
  QString offset;      // add --offset X,Y; empty for 0,0
  QString quality;     // --quality fast|default|best; empty for default
  unsigned jobs = 0;   // --jobs N, already checked; 0 for one per core
  QStringList groups;  // convert --group G, each; set --group G
  QString from;        // convert --from LIST
  QString image;       // set --image I
  QString shift;       // set --shift DX,DY
  bool allow_repeat = false;  // set --allow-repeat
  bool horizontal = false;    // flip --horizontal
  bool vertical = false;      // flip --vertical
  QString before;             // move --before "GROUP IMAGE"
  bool to_end = false;        // move --to-end
};

// Whether name is one of info, check, replace, add, remove, pack, convert.
bool IsEditCommand(const QString& name);

// Runs one of them; positional[0] is the command name, the rest its
// arguments (their count already checked).
int RunEditCommand(const Console& console, const QStringList& positional,
                   const EditOptions& options);

}  // namespace dattool
