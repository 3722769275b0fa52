// The preview's print dialog as a user meets it: a PDF file name is chosen in
// the dialog's own field and Print pressed. A name the write rule refuses is
// named in a message over the dialog, which stays open, and nothing is made
// or removed; other names are asked about when a file is there, and printed.
#include "print_dialog.h"
#include "report_engine.h"
#include "report_preview.h"
#include "report_template.h"
#include "report_test_support.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrinter>
#include <QPrintDialog>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "testing/shared_folder.h"

using namespace rpt;
using rpt_test::Entries;
using rpt_test::ReadBytes;
using rpt_test::WriteBytes;

static auto* const kQt = ::testing::AddGlobalTestEnvironment(new rpt_test::QtEnvironment);

namespace {

const char* const kTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<report version="1">
  <page width="100" height="100" left="10" top="10" right="10" bottom="10"/>
  <band kind="title" height="20">
    <text name="Titulo" x="0" y="0" width="80" height="15">Relatório impresso</text>
  </band>
  <band kind="pagefooter" height="10">
    <text name="Rodape" x="0" y="2" width="80" height="8" align="right">Página [Page] de [Pages]</text>
  </band>
</report>)";

std::shared_ptr<const PreparedReport> OnePage() {
  Report report;
  report.SetTemplate(ParseTemplate(kTemplate, QStringLiteral("t.lrf")));
  report.PrepareReport();
  return report.Prepared();
}

// The preview with its real print dialog; only its own messages are kept.
class Preview : public ReportPreview {
 public:
  Preview() : ReportPreview(OnePage()) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(700, 600);
  }
  QStringList messages;

 protected:
  void ShowMessage(bool, const QString& text) override { messages << text; }
};

// A user at the print dialog, from a timer: for each attempt in turn, types
// the name into the dialog's file field and presses Print; each message box
// shown meanwhile is noted and answered with the attempt's answer where the
// box offers it, else its only button. A dialog still open after the last
// attempt is cancelled.
class DialogUser {
 public:
  struct Attempt {
    QString name;
    QMessageBox::StandardButton answer = QMessageBox::No;
  };
  DialogUser(QWidget* owner, QList<Attempt> attempts) : owner_(owner), attempts_(std::move(attempts)) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }

  QStringList boxes;       // each box's text, in order
  QList<QMessageBox::StandardButton> defaults;  // each box's default button
  QList<bool> stayedOpen;  // after each Print: the dialog still open
  bool fileField = true;   // the dialog had its file field, in use

 private:
  void Look() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      boxes << box->text();
      defaults << box->standardButton(box->defaultButton());
      QAbstractButton* button = box->button(attempts_.value(done_).answer);  // the attempt being pressed
      if (!button) button = box->buttons().value(0);
      button->click();
      return;
    }
    auto* dialog = owner_->findChild<QPrintDialog*>();
    if (pressing_ || !dialog || !dialog->isVisible()) return;
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    if (done_ == attempts_.size()) {
      buttons->button(QDialogButtonBox::Cancel)->click();
      return;
    }
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
    fileField = fileField && field && field->isEnabled();
    if (!fileField) {
      buttons->button(QDialogButtonBox::Cancel)->click();
      return;
    }
    field->setText(attempts_[done_].name);
    // pressed from the event queue, so this timer still answers the boxes that Print opens
    pressing_ = true;
    QTimer::singleShot(0, dialog, [this, dialog, buttons] {
      QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
      stayedOpen << dialog->isVisible();
      ++done_;
      pressing_ = false;
    });
  }

  QWidget* owner_;
  QList<Attempt> attempts_;
  int done_ = 0;
  bool pressing_ = false;
  QTimer timer_;
};

}  // namespace

// Names the write rule refuses, each tried first; the same dialog then prints
// to a new file beside them. Another user's dangling link in a folder of
// /tmp's kind keeps its place and its target is not made; a name in a missing
// folder and a blank one get the engine's message too; a FIFO is refused without opening it (a dialog that opened it would wait for a reader: the
// guard ends that wait, and the test fails instead of hanging).
TEST(PrintDialogFile, RefusedNamesLeaveTheDialogOpenAndNothingChanged) {
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString();
  qjv_testing::MakeFolder(root + "/tmp", 01777);
  const QString link = dir.filePath(QStringLiteral("tmp/r.pdf"));
  const QString target = dir.filePath(QStringLiteral("alvo.pdf"));
  qjv_testing::MakeLink(target.toStdString(), link.toStdString(), qjv_testing::kNobody);
  const QString fifo = dir.filePath(QStringLiteral("fila.pdf"));
  rpt_test::Fifo guard(fifo);
  ASSERT_TRUE(guard.Made());
  const QString folder = dir.filePath(QStringLiteral("pasta.pdf"));
  ASSERT_TRUE(QDir().mkdir(folder));
  const QStringList before = Entries(dir.path());
  const QStringList shared = Entries(dir.filePath(QStringLiteral("tmp")));

  Preview preview;
  preview.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
  struct Case {
    QString name;
    QString reason;
  } cases[] = {
      {link, QStringLiteral("o link simbólico \"%1\", de outro usuário numa pasta compartilhada").arg(link)},
      {fifo, QStringLiteral("não é um arquivo comum")},
      {QStringLiteral("/dev/null"), QStringLiteral("não é um arquivo comum")},
      {folder, QStringLiteral("é uma pasta")},
      {dir.filePath(QStringLiteral("sem/pasta/r.pdf")), QStringLiteral("a pasta não existe")},
      {QString(), QStringLiteral("o nome está vazio")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString printed = dir.filePath(QFileInfo(c.name).completeBaseName() + QStringLiteral("-novo.pdf"));
    DialogUser user(&preview, {{c.name}, {printed}});
    preview.PrintClicked();
    ASSERT_TRUE(user.fileField) << "no file field in use in the print dialog";
    EXPECT_EQ(user.boxes.size(), 1) << user.boxes.join(u'\n').toStdString();
    const QString box = user.boxes.value(0);
    EXPECT_TRUE(box.startsWith(QStringLiteral("Não foi possível gravar o PDF \"%1\": ").arg(c.name))) << box.toStdString();
    EXPECT_TRUE(box.contains(c.reason)) << box.toStdString();
    EXPECT_EQ(user.stayedOpen, (QList<bool>{true, false}));
    EXPECT_TRUE(preview.messages.isEmpty()) << preview.messages.join(u'\n').toStdString();
    EXPECT_TRUE(QFile::exists(printed) && rpt_test::PdfText(printed).contains(u"Relatório impresso"));
    QFile::remove(printed);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    EXPECT_EQ(Entries(dir.path()), before);
    EXPECT_EQ(Entries(dir.filePath(QStringLiteral("tmp"))), shared);
    EXPECT_FALSE(guard.Rescued()) << "the FIFO was opened";
  }
}

// A name the rule allows is asked about when a file is there: the question
// names the file replaced (the one a link leads to) and offers "Não" first;
// "Não" keeps the dialog open and the file as it was, "Sim" prints over it.
TEST(PrintDialogFile, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
  QTemporaryDir dir;
  const QString old = dir.filePath(QStringLiteral("antigo.pdf"));
  WriteBytes(old, "%PDF- um arquivo antigo");
  const QString link = dir.filePath(QStringLiteral("atalho.pdf"));
  ASSERT_TRUE(QFile::link(old, link));
  Preview preview;
  preview.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));

  DialogUser user(&preview, {{link, QMessageBox::No}, {old, QMessageBox::No}, {old, QMessageBox::Yes}});
  preview.PrintClicked();
  ASSERT_TRUE(user.fileField) << "no file field in use in the print dialog";
  EXPECT_EQ(user.boxes,
            (QStringList{QStringLiteral("O arquivo \"%1\" já existe (o nome \"%2\" leva a ele por link simbólico). "
                                        "Deseja substituí-lo?")
                             .arg(old, link),
                         QStringLiteral("O arquivo \"%1\" já existe. Deseja substituí-lo?").arg(old),
                         QStringLiteral("O arquivo \"%1\" já existe. Deseja substituí-lo?").arg(old)}));
  EXPECT_EQ(user.defaults, (QList<QMessageBox::StandardButton>(3, QMessageBox::No)));
  EXPECT_EQ(user.stayedOpen, (QList<bool>{true, true, false}));
  EXPECT_TRUE(preview.messages.isEmpty()) << preview.messages.join(u'\n').toStdString();
  EXPECT_TRUE(rpt_test::PdfText(old).contains(u"Página 1 de 1"));
  EXPECT_EQ(Entries(dir.path()), (QStringList{"antigo.pdf", "atalho.pdf"}));
}

// Print does not make or open the file chosen: the print writes it. A name
// that is root's own link to a file not yet there is accepted unasked, and
// the link's file is not made nor the link taken away (Qt's own check would
// open it for appending, making the file, then remove the name it made).
TEST(PrintDialogFile, PrintLeavesTheNameChosenUntouched) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("alvo.pdf"));
  const QString link = dir.filePath(QStringLiteral("r.pdf"));
  ASSERT_TRUE(QFile::link(target, link));
  QWidget owner;
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.filePath(QStringLiteral("primeiro.pdf")));
  PrintDialog dialog(&printer, &owner);
  DialogUser user(&owner, {{link}});
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  ASSERT_TRUE(user.fileField) << "no file field in use in the print dialog";
  EXPECT_TRUE(user.boxes.isEmpty()) << user.boxes.join(u'\n').toStdString();
  EXPECT_EQ(printer.outputFileName(), link);
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
  EXPECT_EQ(Entries(dir.path()), QStringList{"r.pdf"});
}

// accept() called without Print meets the same rule: a refused name keeps
// the dialog open, with the refusal shown; an allowed one is accepted unasked.
TEST(PrintDialogFile, AcceptAppliesTheWriteRule) {
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString();
  qjv_testing::MakeFolder(root + "/tmp", 01777);
  const QString link = dir.filePath(QStringLiteral("tmp/r.pdf"));
  qjv_testing::MakeLink(root + "/alvo.pdf", link.toStdString(), qjv_testing::kNobody);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.filePath(QStringLiteral("primeiro.pdf")));
  struct Case {
    QString name;
    QString box;  // empty: accepted
  } cases[] = {
      {link, QStringLiteral("de outro usuário numa pasta compartilhada")},
      {dir.path(), QStringLiteral("é uma pasta")},
      {QString(), QStringLiteral("o nome está vazio")},
      {dir.filePath(QStringLiteral("novo.pdf")), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    PrintDialog dialog(&printer, nullptr);
    dialog.show();
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("filename"));
    ASSERT_TRUE(field && field->isEnabled()) << "no file field in use in the print dialog";
    field->setText(c.name);
    QStringList boxes;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          boxes << box->text();
          box->buttons().value(0)->click();
        }
    });
    answer.start(0);
    dialog.accept();
    if (c.box.isEmpty()) {
      EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_FALSE(dialog.isVisible());
    } else {
      ASSERT_EQ(boxes.size(), 1) << boxes.join(u'\n').toStdString();
      EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Não foi possível gravar o PDF \"%1\": ").arg(c.name)))
          << boxes[0].toStdString();
      EXPECT_TRUE(boxes[0].contains(c.box)) << boxes[0].toStdString();
      EXPECT_NE(dialog.result(), QDialog::Accepted);
      EXPECT_TRUE(dialog.isVisible());
    }
  }
  EXPECT_EQ(Entries(dir.path()), QStringList{"tmp"});
  EXPECT_EQ(Entries(dir.filePath(QStringLiteral("tmp"))), QStringList{"r.pdf"});
}
