// Drawing prepared pages: the same code draws on the screen, a printer and PDF.
#pragma once

#include "report_engine.h"

#include <functional>

class QPainter;
class QPrinter;

namespace rpt {

// Draws one page (0-based). The painter's coordinates must be millimetres with
// the origin at the paper's top left corner.
void DrawPage(QPainter& painter, const PreparedReport& report, int page);

// Where characters [start, start + length) of a text object's text are drawn,
// in mm on the page (`box` is the object's place there); clipped to the box,
// as the text is. Empty when those characters fall outside the box.
QRectF TextRect(const ReportObject& object, const QRectF& box, const QString& text, qsizetype start,
                qsizetype length);

// Told before the first page and after every page printed: the pages printed
// so far and the number to print. Answering false stops the print there.
using PrintProgress = std::function<bool(int printed, int total)>;

// Sets the printer's paper to the report's page and its document name to the
// report's title (the PDF's title), and prints pages from..to (1-based, both
// included; 0 for the first or last page). A PDF goes to a temporary file in
// the folder of the name chosen (of the file a link there names) and replaces
// that name only once it is complete and only while the name still holds the
// file checked, so a stop or a failure leaves any file of that name as it was. True when every page was printed; false when
// `progress` stopped the print: no PDF written, a printer's job aborted
// (printerState() Aborted) or, where the printer cannot abort, ended with the
// pages printed so far. Throws ReportError.
bool PrintReport(const PreparedReport& report, QPrinter& printer, int from = 0, int to = 0,
                 const PrintProgress& progress = {});

// Writes the whole report as a PDF file, as PrintReport does. Throws ReportError naming the file.
void SavePdf(const PreparedReport& report, const QString& fileName);

}  // namespace rpt
