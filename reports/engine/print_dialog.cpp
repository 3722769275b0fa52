#include "print_dialog.h"

#include "busy_cursor.h"
#include "regular_file.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>

namespace rpt {

namespace {

// The field is in use only while printing to a file.
bool PrintingToFile(const QLineEdit* fileName, const QWidget* dialog) {
  return fileName && fileName->isEnabledTo(dialog);
}

}  // namespace

PrintDialog::PrintDialog(QPrinter* printer, QWidget* parent)
    : QPrintDialog(printer, parent), fileName_(findChild<QLineEdit*>(QStringLiteral("filename"))) {
  // Print runs the dialog's own check from a private slot, before accept():
  // for a file it opens the name, so ours takes its place there
  auto* buttons = findChild<QDialogButtonBox*>();
  if (fileName_ && buttons && disconnect(buttons, SIGNAL(accepted()), this, SLOT(_q_checkFields())))
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
      if (PrintingToFile(fileName_, this))
        PrintToFile();
      else
        QMetaObject::invokeMethod(this, "_q_checkFields");
    });
}

void PrintDialog::accept() {
  // Print ends here too, after the checks; an accept() without Print meets the same rule
  if (OutputFileAllowed()) QPrintDialog::accept();
}

bool PrintDialog::OutputFileAllowed(QString* replaced) {
  if (!PrintingToFile(fileName_, this)) return true;
  const QString name = fileName_->text();
  QString error;
  if (Reported(QStringLiteral("gravar o PDF \"%1\"").arg(name), &error, [&] {
        const qjv::posix::CheckedFile checked = CheckWriteTarget(name, QStringLiteral("o PDF"));
        if (replaced && checked.exists()) *replaced = QString::fromLocal8Bit(checked.resolved);
      }))
    return true;
  QMessageBox::critical(this, windowTitle(), error);
  return false;
}

void PrintDialog::PrintToFile() {
  QString replaced;
  if (!OutputFileAllowed(&replaced)) return;
  if (!replaced.isEmpty()) {
    const QString question = ReplaceQuestion(fileName_->text(), replaced);
    // Enter keeps the file: only a click on "Sim" replaces it
    if (QMessageBox::question(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) !=
        QMessageBox::Yes)
      return;
  }
  // Judged above: the override would judge the file again
  QPrintDialog::accept();
}

}  // namespace rpt
