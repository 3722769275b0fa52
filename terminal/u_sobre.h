// The about box TF_Sobre: a new one on every "Sobre" choice.
#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class TF_Sobre;
}

class TF_Sobre : public QWidget {
  Q_OBJECT
 public:
  explicit TF_Sobre(QWidget* owner = nullptr);
  ~TF_Sobre() override;

  Ui::TF_Sobre* ui() const { return ui_.get(); }

 public slots:
  void FormCreate();
  void B_OKClick();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::unique_ptr<Ui::TF_Sobre> ui_;
};

// The most recently opened about box; null once it is closed.
extern TF_Sobre* F_Sobre;
