// velmora-dat's edits of what each record is and where it stands: set (new
// group, image number or drawing offsets), flip, sort and move. Each streams
// the new file through the edit plan (dat_edit.h): a record whose head
// changes is copied with only its head rewritten, a flipped one is made when
// the writer reaches it, every other record is copied byte for byte. The
// decisions are the workbench's (record_edits.h), the window's too.
#pragma once

#include <QString>
#include <QStringList>

#include "tools/commands.h"
#include "tools/edit_commands.h"

namespace dattool {

// Whether name is one of set, flip, sort, move.
bool IsRecordCommand(const QString& name);

// Runs one of them; positional[0] is the command name, the rest its
// arguments (their count already checked).
int RunRecordCommand(const Console& console, const QStringList& positional, const EditOptions& options);

}  // namespace dattool
