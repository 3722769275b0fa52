// The preview's print dialog: Qt's own, with a chosen PDF file judged by the
// engine's write rule before the dialog's own file check touches it.
#pragma once

#include <QPrintDialog>

class QLineEdit;

namespace rpt {

// Qt's Unix print dialog checks the output file itself when Print is pressed,
// before accept(): it opens the name for appending, following any link (a
// FIFO blocks it there), and removes the file when it made it. Here
// CheckWriteTarget judges the name first: one it refuses (another user's link
// in a sticky folder writable by all, a FIFO, a device, a folder, a missing
// folder on the way, a blank name) is named in a message box, the dialog stays
// open and nothing is made or removed. Other names go on to the dialog's own
// check, its overwrite question included. Printers are not checked.
class PrintDialog : public QPrintDialog {
 public:
  PrintDialog(QPrinter* printer, QWidget* parent);
  void accept() override;

 private:
  bool OutputFileAllowed();

  QLineEdit* fileName_;  // the dialog's own output file field
};

}  // namespace rpt
