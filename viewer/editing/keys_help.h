// The window's keys as one table (F1, and the Menu button's entries): made
// from the actions themselves, so that a key bound anywhere shows here.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

class QAction;

namespace velmora {

// A titled group of actions ("File", "Edit", "View").
using KeySection = std::pair<QString, QList<QAction*>>;

// Rich text: one row per action with its keys (an action without keys
// shows its name alone), then `gestures` (what a row of its own says:
// "Ctrl+click" and what it does), section by section.
QString KeysText(const QList<KeySection>& sections, const QList<std::pair<QString, QString>>& gestures);

}  // namespace velmora
