// The preview's print dialog: Qt's own, with a chosen PDF file judged by the
// engine's write rule instead of the dialog's own file check, which opens it.
#pragma once

#include <QPrintDialog>

class QLineEdit;

namespace rpt {

// Qt's Unix print dialog checks the output file itself when Print is pressed,
// before accept(): it opens the name for appending, following any link (a
// FIFO blocks it there), and removes the file when it made it. Here, while
// printing to a file, that check does not run and nothing creates the name or
// opens it for writing: CheckWriteTarget judges it, and one it refuses (another user's
// link in a sticky folder writable by all, a FIFO, a device, a folder, a
// missing folder on the way, a blank name) is named in a message box, the
// dialog staying open; a file that exists brings our question whether to
// replace it ("Não" by default). The print writes the file (PrintReport).
// For a printer, Qt's own check runs as before (its CUPS options).
class PrintDialog : public QPrintDialog {
 public:
  PrintDialog(QPrinter* printer, QWidget* parent);
  void accept() override;

 private:
  // The write rule on the file field, when in use; a refusal is shown. A file
  // that exists gives its resolved name in *replaced, when asked.
  bool OutputFileAllowed(QString* replaced = nullptr);
  // Print while printing to a file: the rule, then the question over a file that exists.
  void PrintToFile();

  QLineEdit* fileName_;  // the dialog's own output file field
};

}  // namespace rpt
