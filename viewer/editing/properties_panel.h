// Properties1, a panel right of the picture in the splitter, hidden until
// asked for (Alt+Enter shows it and puts the cursor in its first field; its
// close button hides it again): what the selected images are. Group, image
// and the drawing offsets can be typed; Enter in a field asks the window to
// apply it to every selected image, as one step. Size, encoding and record
// size are read only; the game's limits that the file passes show below as
// warnings. With several images selected it shows the current one (the last
// clicked) and says how many the edit reaches.
//
//   GroupEdit     a number, 0 to 65535
//   ImageEdit     a number; one image only (disabled with several)
//   OffsetXEdit   "12" or "-12" sets, "+4", "+=4" or "-=4" shifts
//   OffsetYEdit
//   SizeLabel, EncodingLabel, RecordSizeLabel, SelectionLabel, WarningsLabel
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace velmora {

class PropertiesPanel : public QFrame {
  Q_OBJECT

 public:
  enum class Field { Group, Image, OffsetX, OffsetY };

  // What the panel shows of the current image.
  struct Shown {
    int selected = 1;  // images the edit reaches
    std::uint16_t group = 0;
    std::uint16_t image = 0;
    std::int32_t offset_x = 0;
    std::int32_t offset_y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    QString encoding;
    std::int64_t record_size = 0;
    QStringList warnings;
  };

  explicit PropertiesPanel(QWidget* parent = nullptr);

  // The fields of `shown`, or empty and disabled (no image selected).
  void Show(const std::optional<Shown>& shown);
  // Alt+Enter: the panel shown and the cursor in the group field.
  void Focus();

  QLineEdit* GroupEdit = nullptr;
  QLineEdit* ImageEdit = nullptr;
  QLineEdit* OffsetXEdit = nullptr;
  QLineEdit* OffsetYEdit = nullptr;
  QLabel* SizeLabel = nullptr;
  QLabel* EncodingLabel = nullptr;
  QLabel* RecordSizeLabel = nullptr;
  QLabel* SelectionLabel = nullptr;
  QLabel* WarningsLabel = nullptr;
  QToolButton* CloseButton = nullptr;

 signals:
  // Enter in a field whose text is not what it shows: `text` as typed.
  void edited(velmora::PropertiesPanel::Field field, const QString& text);

 private:
  QLineEdit* Edit(Field field) const;
  QString ShownText(Field field) const;

  std::optional<Shown> shown_;
};

}  // namespace velmora
