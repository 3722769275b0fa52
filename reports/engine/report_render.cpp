#include "report_render.h"

#include <QFileInfo>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>

namespace rpt {

namespace {

// Drawing works in tenths of a millimetre: integer pixel font sizes are then
// fine enough, whatever the device's resolution.
constexpr double kUnit = 10.0;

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
      const double pad = 0.5 * kUnit;
      p.drawText(r.adjusted(pad, 0, -pad, 0), o.alignment | (o.wrap ? Qt::TextWordWrap : 0), text);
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

void PrintReport(const PreparedReport& report, QPrinter& printer, int from, int to) {
  const int n = report.PageCount();
  from = from <= 0 ? 1 : from;
  to = to <= 0 || to > n ? n : to;
  printer.setFullPage(true);
  const QSizeF size(report.page.width, report.page.height);
  const bool landscape = size.width() > size.height();
  const QPageSize pageSize(landscape ? size.transposed() : size, QPageSize::Millimeter);
  printer.setPageLayout(QPageLayout(pageSize, landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                    QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
  QPainter painter;
  if (!painter.begin(&printer)) {
    const QString target = printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
    throw ReportError(QStringLiteral("Não foi possível iniciar a impressão em \"%1\"").arg(target));
  }
  const double dotsPerMm = printer.resolution() / 25.4;
  for (int page = from; page <= to; ++page) {
    if (page > from && !printer.newPage()) {
      painter.end();
      throw ReportError(QStringLiteral("A impressão parou na página %1").arg(page));
    }
    painter.save();
    painter.scale(dotsPerMm, dotsPerMm);
    DrawPage(painter, report, page - 1);
    painter.restore();
  }
  if (!painter.end()) throw ReportError(QStringLiteral("A impressão não terminou"));
}

void SavePdf(const PreparedReport& report, const QString& fileName) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(fileName);
  PrintReport(report, printer);
  if (!QFileInfo(fileName).isFile())
    throw ReportError(QStringLiteral("Não foi possível gravar o PDF \"%1\"").arg(fileName));
}

}  // namespace rpt
