#include "print_dialog.h"

#include "busy_cursor.h"
#include "regular_file.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>

namespace rpt {

PrintDialog::PrintDialog(QPrinter* printer, QWidget* parent)
    : QPrintDialog(printer, parent), fileName_(findChild<QLineEdit*>(QStringLiteral("filename"))) {
  // Print runs the dialog's file check from a private slot of its own, before
  // accept(): ours goes in front of it
  auto* buttons = findChild<QDialogButtonBox*>();
  if (fileName_ && buttons && disconnect(buttons, SIGNAL(accepted()), this, SLOT(_q_checkFields())))
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
      if (OutputFileAllowed()) QMetaObject::invokeMethod(this, "_q_checkFields");
    });
}

void PrintDialog::accept() {
  // Print ends here too, after both checks; an accept() without Print meets the same rule
  if (OutputFileAllowed()) QPrintDialog::accept();
}

bool PrintDialog::OutputFileAllowed() {
  // the field is in use only while printing to a file
  if (!fileName_ || !fileName_->isEnabledTo(this)) return true;
  const QString name = fileName_->text();
  QString error;
  if (Reported(QStringLiteral("gravar o PDF \"%1\"").arg(name), &error,
               [&] { CheckWriteTarget(name, QStringLiteral("o PDF")); }))
    return true;
  QMessageBox::critical(this, windowTitle(), error);
  return false;
}

}  // namespace rpt
