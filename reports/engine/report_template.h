// The report template: page, bands and the objects on them, as read from our
// small XML template format (docs/report_template.md). Lengths are millimetres.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <stdexcept>

namespace rpt {

// Every failure of the engine: the message names the file, object or value at fault.
class ReportError : public std::runtime_error {
 public:
  explicit ReportError(const QString& message);
  QString Message() const { return QString::fromUtf8(what()); }
};

enum class ObjectKind { Text, Picture, Line, Rect };
enum class BandKind { PageHeader, Title, ColumnHeader, Data, Summary, PageFooter };

enum FrameSide : unsigned { FrameNone = 0, FrameLeft = 1, FrameTop = 2, FrameRight = 4, FrameBottom = 8,
                            FrameAll = 15 };

struct ReportObject {
  ObjectKind kind = ObjectKind::Text;
  QString name;
  QRectF rect;               // relative to its band, mm
  QString text;              // text objects; may hold [Field], [Page], [Pages]
  QString fontFamily = QStringLiteral("DejaVu Sans");
  double fontSize = 10.0;    // points
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int alignment = 0x0001 | 0x0020;  // Qt::AlignLeft | Qt::AlignTop
  bool wrap = true;
  QColor color = Qt::black;  // text and line colour
  QColor background;         // invalid: transparent
  unsigned frame = FrameNone;
  double frameWidth = 0.2;   // mm; also the pen of lines and rectangles
  QColor frameColor = Qt::black;
  bool keepAspect = true;    // pictures
  QImage picture;

  // Reads an image file (a regular file of at most kMaxPictureBytes) into
  // `picture`; throws ReportError naming the file and the object.
  void LoadPicture(const QString& file);
};

struct Band {
  BandKind kind = BandKind::Title;
  double height = 0;         // mm
  QString dataSource;        // data bands: the name of the data source they print
  QList<ReportObject> objects;
};

struct PageFormat {
  double width = 210, height = 297;                 // mm, A4 portrait
  double left = 10, top = 10, right = 10, bottom = 10;
};

struct ReportTemplate {
  QString fileName;
  PageFormat page;
  QList<Band> bands;         // at most one band of each kind

  const Band* FindBand(BandKind kind) const;
  ReportObject* FindObject(const QString& name);
  const ReportObject* FindObject(const QString& name) const;
};

// Templates are a few kilobytes, pictures a few hundred; anything far larger
// is a wrong file, refused before it is read.
inline constexpr qint64 kMaxTemplateBytes = qint64(1) << 20;
inline constexpr qint64 kMaxPictureBytes = qint64(64) << 20;

// Reads a template file (a regular file of at most kMaxTemplateBytes). Throws ReportError naming the file and, for a text that
// is not well formed or not a valid template, the line and column.
ReportTemplate ReadTemplate(const QString& fileName);
// The same from memory; `fileName` only names the source in messages and
// resolves relative picture paths.
ReportTemplate ParseTemplate(const QByteArray& xml, const QString& fileName);

QString BandKindName(BandKind kind);

}  // namespace rpt
