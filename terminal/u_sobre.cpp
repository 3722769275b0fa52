#include "terminal/u_sobre.h"

#include <QKeyEvent>
#include <QLabel>

#include "screen/screen_fit.h"
#include "ui_about_box.h"

TF_Sobre* F_Sobre = nullptr;

namespace {

// A substitute font is wider than the one the box was laid out for: a label
// that would be cut grows up to the box's right margin, then its font shrinks
// until the text fits.
void FitLabel(QLabel* label, int right) {
  label->ensurePolished();
  if (label->fontMetrics().horizontalAdvance(label->text()) <= label->width()) return;
  label->resize(right - label->x(), label->height());
  QFont font = label->font();
  while (font.pixelSize() > 8 && QFontMetrics(font).horizontalAdvance(label->text()) > label->width()) {
    font.setPixelSize(font.pixelSize() - 1);
  }
  label->setStyleSheet(label->styleSheet() + QStringLiteral(" font-size: %1px;").arg(font.pixelSize()));
}

}  // namespace

TF_Sobre::TF_Sobre(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      ui_(std::make_unique<Ui::TF_Sobre>()) {
  ui_->setupUi(this);
  setFixedSize(size());
  screen::PlaceOnScreen(this, QPoint(511, 260));
  for (QLabel* label : {ui_->Label1, ui_->Label2, ui_->Label3, ui_->Label4, ui_->Label5}) {
    const int right = label == ui_->Label3 ? ui_->Label5->x() - 4 : width() - 8;
    FitLabel(label, right);
  }
  connect(ui_->B_OK, &QPushButton::clicked, this, &TF_Sobre::B_OKClick);
  FormCreate();
}

TF_Sobre::~TF_Sobre() {
  if (F_Sobre == this) F_Sobre = nullptr;
}

void TF_Sobre::FormCreate() {}

void TF_Sobre::B_OKClick() { close(); }

// As in a dialog: Escape, Enter and Return answer "OK" (the button, a plain
// window's, lets both through).
void TF_Sobre::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() & ~Qt::KeypadModifier) {
    QWidget::keyPressEvent(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Enter:
    case Qt::Key_Return:
      B_OKClick();
      break;
    default:
      QWidget::keyPressEvent(event);
  }
}
