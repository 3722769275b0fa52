#include "report_render.h"

#include "regular_file.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QScopeGuard>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace rpt {

namespace {

// Drawing works in tenths of a millimetre: integer pixel font sizes are then
// fine enough, whatever the device's resolution.
constexpr double kUnit = 10.0;
constexpr double kTextPad = 0.5 * kUnit;  // left and right inside a text box

QRectF Scaled(const QRectF& r) { return QRectF(r.x() * kUnit, r.y() * kUnit, r.width() * kUnit, r.height() * kUnit); }

QPen Pen(const QColor& colour, double widthMm) {
  QPen pen(colour, std::max(widthMm * kUnit, 0.5));
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

QFont Font(const ReportObject& o) {
  QFont f(o.fontFamily);
  f.setPixelSize(std::max(1, qRound(o.fontSize * 25.4 / 72.0 * kUnit)));
  f.setBold(o.bold);
  f.setItalic(o.italic);
  f.setUnderline(o.underline);
  f.setHintingPreference(QFont::PreferNoHinting);  // the same line breaks at every zoom
  return f;
}

void DrawFrame(QPainter& p, const QRectF& r, const ReportObject& o) {
  if (o.frame == FrameNone) return;
  p.setPen(Pen(o.frameColor, o.frameWidth));
  if (o.frame & FrameLeft) p.drawLine(r.topLeft(), r.bottomLeft());
  if (o.frame & FrameTop) p.drawLine(r.topLeft(), r.topRight());
  if (o.frame & FrameRight) p.drawLine(r.topRight(), r.bottomRight());
  if (o.frame & FrameBottom) p.drawLine(r.bottomLeft(), r.bottomRight());
}

void DrawObject(QPainter& p, const QRectF& mm, const ReportObject& o, const QString& text) {
  const QRectF r = Scaled(mm);
  switch (o.kind) {
    case ObjectKind::Text: {
      if (o.background.isValid()) p.fillRect(r, o.background);
      p.save();
      p.setClipRect(r, Qt::IntersectClip);
      p.setFont(Font(o));
      p.setPen(o.color);
      p.drawText(r.adjusted(kTextPad, 0, -kTextPad, 0), o.alignment | (o.wrap ? Qt::TextWordWrap : 0), text);
      p.restore();
      DrawFrame(p, r, o);
      break;
    }
    case ObjectKind::Picture: {
      if (o.background.isValid()) p.fillRect(r, o.background);
      if (!o.picture.isNull()) {
        QRectF target = r;
        if (o.keepAspect) {
          QSizeF s = QSizeF(o.picture.size()).scaled(r.size(), Qt::KeepAspectRatio);
          target = QRectF(r.center() - QPointF(s.width() / 2, s.height() / 2), s);
        }
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, o.picture);
        p.restore();
      }
      DrawFrame(p, r, o);
      break;
    }
    case ObjectKind::Line:
      p.setPen(Pen(o.color, o.frameWidth));
      p.drawLine(r.topLeft(), r.bottomRight());
      break;
    case ObjectKind::Rect:
      // a rectangle is always outlined (framewidth 0: filled only)
      p.setPen(o.frameWidth > 0 ? Pen(o.frameColor, o.frameWidth) : QPen(Qt::NoPen));
      p.setBrush(o.background.isValid() ? QBrush(o.background) : QBrush(Qt::NoBrush));
      p.drawRect(r);
      p.setBrush(Qt::NoBrush);
      break;
  }
}

}  // namespace

QRectF TextRect(const ReportObject& o, const QRectF& box, const QString& text, qsizetype start, qsizetype length) {
  // Lays the text out as QPainter::drawText(rect, flags, text) does in DrawObject.
  const QRectF clip = Scaled(box);
  const QRectF r = clip.adjusted(kTextPad, 0, -kTextPad, 0);
  const QFont font = Font(o);
  QString t = text;
  t.replace(u'\n', QChar::LineSeparator);
  QTextLayout layout(t, font);
  QTextOption option;
  option.setAlignment((o.alignment & Qt::AlignJustify) == Qt::AlignJustify ? Qt::AlignJustify : Qt::AlignLeft);
  layout.setTextOption(option);
  const double lineWidth = o.wrap ? std::max(0.0, r.width()) : double(0x01000000);
  const double leading = QFontMetricsF(font).leading();
  double height = -leading;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(lineWidth);
    height = std::ceil(height + leading);
    line.setPosition(QPointF(0, height));
    height += line.height();
    if (height >= r.height()) break;
  }
  layout.endLayout();
  double yoff = 0;
  if (o.alignment & Qt::AlignBottom) yoff = r.height() - height;
  else if (o.alignment & Qt::AlignVCenter) yoff = (r.height() - height) / 2;

  QRectF found;
  const qsizetype end = start + length;
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    const qsizetype a = std::max<qsizetype>(start, line.textStart());
    const qsizetype b = std::min<qsizetype>(end, line.textStart() + line.textLength());
    if (a >= b) continue;
    double xoff = 0;
    if (o.alignment & Qt::AlignRight) xoff = r.width() - line.horizontalAdvance();
    else if (o.alignment & Qt::AlignHCenter) xoff = (r.width() - line.horizontalAdvance()) / 2;
    const double x1 = line.cursorToX(int(a)), x2 = line.cursorToX(int(b));
    found |= QRectF(r.x() + xoff + std::min(x1, x2), r.y() + yoff + line.y(), std::fabs(x2 - x1), line.height());
  }
  found &= clip;
  return QRectF(found.x() / kUnit, found.y() / kUnit, found.width() / kUnit, found.height() / kUnit);
}

void DrawPage(QPainter& painter, const PreparedReport& report, int page) {
  painter.save();
  painter.scale(1.0 / kUnit, 1.0 / kUnit);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  report.ForEachItem(page, [&](qsizetype, int, const QRectF& rect, const ReportObject& o, const QString& text) {
    DrawObject(painter, rect, o, text);
  });
  painter.restore();
}

namespace {

// The report's page, without margins.
void SetPaper(QPrinter& printer, const PreparedReport& report) {
  const QSizeF size(report.page.width, report.page.height);
  const bool landscape = size.width() > size.height();
  const QPageSize pageSize(landscape ? size.transposed() : size, QPageSize::Millimeter);
  QPageLayout layout(pageSize, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                     QPageLayout::Millimeter);
  layout.setMode(QPageLayout::FullPageMode);
  printer.setPageLayout(layout);
}

// The printer would not begin, turn a page or end: for a PDF, a write that failed.
struct PrinterRefused : ReportError {
  using ReportError::ReportError;
};

// Pages from..to (1-based) on the printer the painter has begun; false when
// `progress` stopped them.
bool DrawPages(QPainter& painter, QPrinter& printer, const PreparedReport& report, int from, int to,
               const PrintProgress& progress) {
  const int total = to - from + 1;
  if (progress && !progress(0, total)) return false;
  const double dotsPerMm = printer.resolution() / 25.4;
  for (int page = from; page <= to; ++page) {
    if (page > from && !printer.newPage())
      throw PrinterRefused(QStringLiteral("A impressão parou na página %1").arg(page));
    painter.save();
    painter.scale(dotsPerMm, dotsPerMm);
    DrawPage(painter, report, page - 1);
    painter.restore();
    if (progress && !progress(page - from + 1, total)) return false;
  }
  return true;
}

// Qt's PDF writer does not report failed writes (a full disk): a whole file
// ends with "startxref", the offset of its cross-reference table and "%%EOF",
// and the table is at that offset.
bool WholePdf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  QByteArray tail(64, '\0');
  const ssize_t n = ::pread(fd, tail.data(), size_t(tail.size()), std::max<off_t>(0, st.st_size - tail.size()));
  if (n <= 0) return false;
  tail.truncate(n);
  const qsizetype mark = tail.lastIndexOf("startxref\n");
  if (mark < 0 || !tail.endsWith("\n%%EOF\n")) return false;
  bool number = false;
  const qint64 offset = tail.mid(mark + 10, tail.size() - 7 - mark - 10).trimmed().toLongLong(&number);
  char table[4];
  return number && offset >= 0 && ::pread(fd, table, sizeof table, off_t(offset)) == 4 &&
         std::memcmp(table, "xref", 4) == 0;
}

// Pages on the printer; false when `progress` stopped them. Messages name
// the printer (for a PDF, PrintPdf names the file instead).
bool PrintPages(const PreparedReport& report, QPrinter& printer, int from, int to, const PrintProgress& progress) {
  QPainter painter;
  if (!painter.begin(&printer))
    throw PrinterRefused(
        QStringLiteral("Não foi possível iniciar a impressão em \"%1\"").arg(printer.printerName()));
  if (!DrawPages(painter, printer, report, from, to, progress)) {
    printer.abort();  // where the printer cannot, ending the job sends the pages printed
    painter.end();
    return false;
  }
  if (!painter.end())
    throw PrinterRefused(QStringLiteral("A impressão não terminou em \"%1\"").arg(printer.printerName()));
  return true;
}

// The PDF the printer names, checked before the pages are drawn. The
// printer, with every choice of its dialog (grey scale included), writes into
// a temporary file beside the file checked, through its descriptor; that file
// takes the name's place only when whole and only while the name still holds
// the file checked. Dropped before, it is removed: the name is never created
// or opened, and a file of that name stays as it was.
bool PrintPdf(const PreparedReport& report, QPrinter& printer, int from, int to, const PrintProgress& progress) {
  const QString fileName = printer.outputFileName();
  ReplacedFile file(fileName, QStringLiteral("o PDF"));
  const int fd = file.Begin();
  printer.setOutputFileName(file.DescriptorPath());
  const auto named = qScopeGuard([&] { printer.setOutputFileName(fileName); });
  try {
    if (!PrintPages(report, printer, from, to, progress)) return false;
  } catch (const PrinterRefused&) {
    throw file.Failed();
  }
  if (!WholePdf(fd)) throw file.Failed();
  file.Commit();
  return true;
}

}  // namespace

bool PrintReport(const PreparedReport& report, QPrinter& printer, int from, int to, const PrintProgress& progress) {
  const int n = report.PageCount();
  from = from <= 0 ? 1 : from;
  to = to <= 0 || to > n ? n : to;
  // the document's name: the PDF's title, the print job's name
  if (const QString title = report.Title(); !title.isEmpty()) printer.setDocName(title);
  // SetPaper's layout is full-page too, but Qt's CUPS engine drops a layout
  // inside the printer's own margins (or of a size it lacks) unless the
  // printer takes custom sizes: the page is still drawn from the paper's corner
  printer.setFullPage(true);
  SetPaper(printer, report);
  if (printer.outputFormat() == QPrinter::PdfFormat) return PrintPdf(report, printer, from, to, progress);
  return PrintPages(report, printer, from, to, progress);
}

void SavePdf(const PreparedReport& report, const QString& fileName) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(fileName);
  PrintReport(report, printer);
}

}  // namespace rpt
