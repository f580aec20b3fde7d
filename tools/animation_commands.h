// velmora-dat's animation commands: export-animation writes a group as an
// APNG, a GIF or a sprite sheet with its JSON; import-animation makes a
// group of one (or of a folder of numbered pictures), the group's old
// images replaced whole. The work is the workbench's (animation_export.h,
// animation_import.h).
#pragma once

#include <QString>
#include <QStringList>

#include "tools/commands.h"
#include "tools/edit_commands.h"

namespace dattool {

struct AnimationCommandOptions {
  QString fps;        // export: --fps N; empty for the default
  QString loop;       // export: --loop N; empty for 0, forever
  QString placement;  // export: --placement offsets|centre; empty for the group's own
  bool sheet = false; // export: --sheet, OUT.png and OUT.json
  bool crop = false;  // import: --crop
  EditOptions edit;   // import: -o OUT, --encoding, --quality; both: --jobs
};

// Whether name is export-animation or import-animation.
bool IsAnimationCommand(const QString& name);

// Runs one; positional[0] is the command name, the rest its arguments (their
// count already checked).
int RunAnimationCommand(const Console& console, const QStringList& positional,
                        const AnimationCommandOptions& options);

}  // namespace dattool
