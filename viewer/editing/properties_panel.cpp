/*
 * Builds a side panel of four editable number fields and five read-only labels for the current
 * image selection. Show stores the given values and refills the widgets from them, with an empty
 * optional meaning that nothing is selected. Pressing Enter in a field compares its text with the
 * stored value and, if they differ, emits edited with the field and the raw text. The panel
 * neither parses that text nor changes its stored values, so new values appear only through
 * another Show call.
 */
#include "viewer/editing/properties_panel.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

PropertiesPanel::PropertiesPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("Properties1"));
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setMinimumWidth(190);
  setMaximumWidth(320);
  auto* column = new QVBoxLayout(this);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(tr("Properties"), this);
  CloseButton = new QToolButton(this);
  CloseButton->setObjectName(QStringLiteral("CloseButton"));
  CloseButton->setText(QStringLiteral("\u00D7"));
  CloseButton->setAutoRaise(true);
  CloseButton->setToolTip(tr("Hide the properties (Alt+Enter shows them)"));
  connect(CloseButton, &QToolButton::clicked, this, &QWidget::hide);
  header->addWidget(title, 1);
  header->addWidget(CloseButton);
  column->addLayout(header);
  auto* body = new QWidget(this);
  auto* form = new QFormLayout(body);
  form->setContentsMargins(0, 0, 0, 0);
  // Takes the member pointer by reference so that creating the widget also fills the member. The
  // inner handler copies the pointer, because it runs long after this constructor's locals are
  // gone.
  const auto line = [&](QLineEdit*& edit, const char* name, const QString& label, const QString& tip, Field field) {
    edit = new QLineEdit(body);
    edit->setObjectName(QLatin1String(name));
    edit->setToolTip(tip);
    form->addRow(label, edit);
    connect(edit, &QLineEdit::returnPressed, this, [this, edit, field] {
      // The comparison is textual: with 12 shown, " 12 " is ignored, while "+12" is emitted. The
      // text goes out untrimmed.
      if (shown_ && edit->text().trimmed() != ShownText(field)) emit edited(field, edit->text());
    });
  };
  line(GroupEdit, "GroupEdit", tr("Group"), tr("A number from 0 to 65535; Enter applies it to every selected image"),
       Field::Group);
  line(ImageEdit, "ImageEdit", tr("Image"), tr("A number from 0 to 65535, for one image"), Field::Image);
  const QString offset_tip = tr("Where the game draws the picture: 12 or -12 sets it, +4, +=4 or -=4 moves it; "
                                "Enter applies it to every selected image");
  line(OffsetXEdit, "OffsetXEdit", tr("OffsetX"), offset_tip, Field::OffsetX);
  line(OffsetYEdit, "OffsetYEdit", tr("OffsetY"), offset_tip, Field::OffsetY);
  const auto label = [&](QLabel*& target, const char* name, const QString& text) {
    target = new QLabel(body);
    target->setObjectName(QLatin1String(name));
    target->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An empty caption selects a wrapped label spanning both form columns, for longer messages.
    if (text.isEmpty()) {
      target->setWordWrap(true);
      form->addRow(target);
    } else {
      form->addRow(text, target);
    }
  };
  label(SizeLabel, "SizeLabel", tr("Size"));
  label(EncodingLabel, "EncodingLabel", tr("Encoding"));
  label(RecordSizeLabel, "RecordSizeLabel", tr("Record"));
  label(SelectionLabel, "SelectionLabel", QString());
  label(WarningsLabel, "WarningsLabel", QString());
  WarningsLabel->setStyleSheet(QStringLiteral("color: #9A2A00"));
  column->addWidget(body);
  column->addStretch(1);
  // Must come last, since Show dereferences every edit and label created above.
  Show(std::nullopt);
}

QLineEdit* PropertiesPanel::Edit(Field field) const {
  switch (field) {
    case Field::Group: return GroupEdit;
    case Field::Image: return ImageEdit;
    case Field::OffsetX: return OffsetXEdit;
    case Field::OffsetY: return OffsetYEdit;
  }
  return GroupEdit;
}

QString PropertiesPanel::ShownText(Field field) const {
  // With nothing shown the result is empty, which is how Show blanks the edits.
  if (!shown_) return QString();
  switch (field) {
    case Field::Group: return QString::number(shown_->group);
    case Field::Image: return QString::number(shown_->image);
    case Field::OffsetX: return QString::number(shown_->offset_x);
    case Field::OffsetY: return QString::number(shown_->offset_y);
  }
  return QString();
}

void PropertiesPanel::Show(const std::optional<Shown>& shown) {
  // Stored before the loop because ShownText reads shown_, not the parameter.
  shown_ = shown;
  for (const Field field : {Field::Group, Field::Image, Field::OffsetX, Field::OffsetY}) {
    QLineEdit* edit = Edit(field);
    // Replaces any typed but uncommitted text. setText does not trigger returnPressed, so a
    // refresh never emits edited.
    edit->setText(ShownText(field));
    edit->setEnabled(shown.has_value());
  }
  // A number names one image: with several selected it is not typed.
  ImageEdit->setEnabled(shown && shown->selected == 1);
  if (!shown) {
    for (QLabel* label : {SizeLabel, EncodingLabel, RecordSizeLabel, SelectionLabel, WarningsLabel}) label->clear();
    SelectionLabel->setText(tr("No image selected"));
    return;
  }
  SizeLabel->setText(QStringLiteral("%1 x %2").arg(shown->width).arg(shown->height));
  EncodingLabel->setText(shown->encoding);
  // Uses the default locale's digit grouping, so 12345 reads "12,345 bytes" under US English.
  RecordSizeLabel->setText(tr("%1 bytes").arg(QLocale().toString(static_cast<qlonglong>(shown->record_size))));
  SelectionLabel->setText(shown->selected > 1
                              ? tr("%1 images selected: a value entered applies to each").arg(shown->selected)
                              : QString());
  // One warning per line; an empty list clears the label.
  WarningsLabel->setText(shown->warnings.join(u'\n'));
}

void PropertiesPanel::Focus() {
  // The close button may have hidden the panel, so it is made visible before taking focus.
  show();
  raise();
  GroupEdit->setFocus(Qt::ShortcutFocusReason);
  // With the old number selected, typing replaces it.
  GroupEdit->selectAll();
}

}  // namespace velmora
