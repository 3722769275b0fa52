#include "terminal/u_sobre.h"

#include "ui_about_box.h"

TF_Sobre* F_Sobre = nullptr;

TF_Sobre::TF_Sobre(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      ui_(std::make_unique<Ui::TF_Sobre>()) {
  ui_->setupUi(this);
  setFixedSize(size());
  connect(ui_->B_OK, &QPushButton::clicked, this, &TF_Sobre::B_OKClick);
  FormCreate();
}

TF_Sobre::~TF_Sobre() = default;

void TF_Sobre::FormCreate() {}

// Closing only hides the box; its owner frees it when the program ends.
void TF_Sobre::B_OKClick() { close(); }
