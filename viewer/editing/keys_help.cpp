/*
 * Builds one HTML table as a string: a heading and a row per action for each section, with
 * shortcuts read from the actions at call time, then the gestures through the same row helper.
 */
#include "viewer/editing/keys_help.h"

#include <QAction>
#include <QKeySequence>

namespace velmora {
namespace {

QString Row(const QString& what, const QString& keys) {
  return QStringLiteral("<tr><td>%1</td><td>&nbsp;&nbsp;<b>%2</b></td></tr>").arg(what.toHtmlEscaped(), keys.toHtmlEscaped());
}

}  // namespace

QString KeysText(const QList<KeySection>& sections, const QList<std::pair<QString, QString>>& gestures) {
  QString text = QStringLiteral("<table>");
  for (const auto& [title, actions] : sections) {
    text += QStringLiteral("<tr><td colspan=2><br><i>%1</i></td></tr>").arg(title.toHtmlEscaped());
    for (const QAction* action : actions) {
      // Null entries cost no row.
      if (!action) continue;
      QStringList keys;
      for (const QKeySequence& key : action->shortcuts()) keys << key.toString(QKeySequence::NativeText);
      QString name = action->text();
      // An ampersand marks the mnemonic letter in a menu text and would be printed here.
      name.remove(u'&');
      text += Row(name, keys.join(QStringLiteral(", ")));
    }
  }
  if (!gestures.isEmpty()) text += QStringLiteral("<tr><td colspan=2><br><i>%1</i></td></tr>").arg(QObject::tr("Tree and picture"));
  for (const auto& [keys, what] : gestures) text += Row(what, keys);
  return text + QStringLiteral("</table>");
}

}  // namespace velmora
