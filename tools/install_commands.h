// The commands of velmora-dat that look at more than one file: diff (what
// changed between two .dat files) and find (the records of every .dat file
// under a folder that match). The work is the workbench's (diff.h,
// search/install_search.h); these print it.
#pragma once

#include <QString>
#include <QStringList>

#include "tools/commands.h"

namespace dattool {

struct InstallOptions {
  bool json = false;
  bool pixels = false;   // diff --pixels
  QStringList groups;    // find --group G or G-G2 (each must hold)
  QString image;         // find --image I
  QString encoding;      // find --encoding E
  QString min_size;      // find --min-size N
};

// Whether name is diff or find.
bool IsInstallCommand(const QString& name);

// Runs one of them; positional[0] is the command name, the rest its
// arguments (their count already checked).
int RunInstallCommand(const Console& console, const QStringList& positional,
                      const InstallOptions& options);

}  // namespace dattool
