/*
 * Writes a prepared report (page setup, bands with their objects, and each page's band instances
 * and filled rows) as one byte array through a Qt data stream, then appends the SHA-256 of magic
 * plus body. Reading checks the magic, the size and the hash before unpacking anything. Unpacking
 * checks each count, index, kind and length as it goes and throws the local Corrupt, which
 * LoadPrepared turns into a single "damaged" ReportError; only a version mismatch gets its own
 * message. Both sides set the same data stream version, and the field order in SavePrepared must
 * match LoadPrepared field by field.
 */
#include "report_file.h"

#include "regular_file.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>

#include <algorithm>
#include <cmath>

#include <unistd.h>

namespace rpt {

namespace {

// Layout: magic, format version, a Qt data stream body, then the SHA-256 of
// everything before it, so a damaged or cut file is refused as a whole.
const QByteArray kMagic("QJV-RELATORIO\n", 14);
// Checked for exact equality on load: a file of any other version is refused with its own message
// rather than read as damaged.
constexpr quint32 kVersion = 1;
// Length of a SHA-256 digest in bytes; the last kHashSize bytes of every saved file are its hash.
constexpr int kHashSize = 32;

// Thrown by the readers below on any malformed value; LoadPrepared catches it and throws its
// file-named ReportError instead, so the readers never need the file name.
struct Corrupt {};

// A saved report is read whole and then unpacked beside its bytes: a file
// larger than half the machine's memory cannot be shown.
qint64 MaxPreparedBytes() {
  // Example: 4,194,304 pages of 4096 bytes (16 GiB) give a cap of 8 GiB; if either query fails,
  // the cap falls back to 1 GiB.
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return qint64(1) << 30;
  return qint64(pages) * pageSize / 2;
}

// Colours as a valid flag and ARGB: the data stream's own QColor format trusts its input.
void WriteColour(QDataStream& s, const QColor& c) { s << c.isValid() << quint32(c.isValid() ? c.rgba() : 0); }

// Reads the flag and ARGB pair that WriteColour wrote; a false flag gives a default QColor
// whatever ARGB follows, so an invalid colour loads back as invalid.
QColor ReadColour(QDataStream& s) {
  bool valid = false;
  quint32 argb = 0;
  s >> valid >> argb;
  return valid ? QColor::fromRgba(argb) : QColor();
}

// Fields go out in the order ReadObject reads them; a picture is stored as PNG bytes, and an empty
// array when there is none, which ReadObject leaves as a null picture.
void Write(QDataStream& s, const ReportObject& o) {
  s << quint8(o.kind) << o.name << o.rect << o.text << o.fontFamily << o.fontSize << o.bold << o.italic
    << o.underline << qint32(o.alignment) << o.wrap;
  WriteColour(s, o.color);
  WriteColour(s, o.background);
  s << quint32(o.frame) << o.frameWidth;
  WriteColour(s, o.frameColor);
  s << o.keepAspect;
  QByteArray png;
  if (!o.picture.isNull()) {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    o.picture.save(&buffer, "PNG");
  }
  s << png;
}

// Reads a count and checks it against what the stream can still hold, so a
// damaged count cannot ask for a huge allocation.
qsizetype Count(QDataStream& s, qsizetype minBytesEach) {
  qint64 n = -1;
  s >> n;
  const qint64 left = s.device()->bytesAvailable();
  // Example: a count of 1000 items of at least 4 bytes each, with 3000 bytes left, exceeds 750 and
  // is refused; a negative count or a failed read is refused too.
  if (s.status() != QDataStream::Ok || n < 0 || n > left / std::max<qsizetype>(minBytesEach, 1)) throw Corrupt{};
  return qsizetype(n);
}

// Lengths on the page, in mm: finite and of a sane size, so drawing never
// meets NaN or values beyond the device's coordinates.
bool Sane(std::initializer_list<double> values) {
  // The finiteness test rejects infinity and NaN; the 100000 mm bound applies to the magnitude, so
  // negative values are held to it as well.
  for (double v : values)
    if (!std::isfinite(v) || std::fabs(v) > 100000) return false;
  return true;
}

template <typename T>
void Check(QDataStream& s, const T&) {
  // Throws once any earlier read on the stream has failed, such as a read past the end, because
  // the failed status stays set on the stream.
  if (s.status() != QDataStream::Ok) throw Corrupt{};
}

ReportObject ReadObject(QDataStream& s) {
  ReportObject o;
  quint8 kind = 0;
  qint32 alignment = 0;
  quint32 frame = 0;
  QByteArray png;
  s >> kind >> o.name >> o.rect >> o.text >> o.fontFamily >> o.fontSize >> o.bold >> o.italic >> o.underline >>
      alignment >> o.wrap;
  o.color = ReadColour(s);
  o.background = ReadColour(s);
  s >> frame >> o.frameWidth;
  o.frameColor = ReadColour(s);
  s >> o.keepAspect >> png;
  // Every field is read before one status check; a short read anywhere in the batch leaves the
  // status failed, so this single check catches it.
  Check(s, o);
  // Kind must not exceed Rect, frame must not exceed FrameAll, font size must be 1 to 200, and
  // geometry and frame width must be sane; only after that are the raw values cast into the
  // object.
  if (kind > quint8(ObjectKind::Rect) || frame > FrameAll || !(o.fontSize >= 1 && o.fontSize <= 200) ||
      !Sane({o.rect.x(), o.rect.y(), o.rect.width(), o.rect.height(), o.frameWidth}))
    throw Corrupt{};
  o.kind = ObjectKind(kind);
  o.alignment = alignment;
  o.frame = frame;
  // A non-empty PNG that fails to decode marks the whole file as damaged instead of showing a
  // blank picture.
  if (!png.isEmpty() && !o.picture.loadFromData(png, "PNG")) throw Corrupt{};
  return o;
}

// Writes the band index, its top, then one text per object of that band; ReadBand requires the
// count to match.
void WriteBand(QDataStream& s, const BandInstance& b) {
  s << qint32(b.band) << b.y << qint64(b.texts.size());
  for (const QString& t : b.texts) s << t;
}

BandInstance ReadBand(QDataStream& s, const PreparedReport& r) {
  BandInstance b;
  qint32 band = 0;
  s >> band >> b.y;
  Check(s, b);
  // The index must name a band already read, because all bands come before the pages in the file.
  if (band < 0 || band >= r.bands.size() || !Sane({b.y})) throw Corrupt{};
  b.band = band;
  const qsizetype n = Count(s, 4);
  // One text per object of the band: a band of 5 objects must bring exactly 5 texts.
  if (n != r.bands[band].objects.size()) throw Corrupt{};
  b.texts.resize(n);
  for (QString& t : b.texts) s >> t;
  Check(s, b);
  return b;
}

}  // namespace

void SavePrepared(const PreparedReport& r, const QString& fileName) {
  // checked before the work of filling the pages; written only where the check found the file
  ReplacedFile file(fileName, QStringLiteral("o relatório"));
  // FillAll fills every page's rows so the body carries them; LoadPrepared then marks each page as
  // already filled.
  r.FillAll();
  QByteArray body;
  {
    QDataStream s(&body, QIODevice::WriteOnly);
    // Must equal the version LoadPrepared sets, or the same bytes would be decoded with another
    // encoding.
    s.setVersion(QDataStream::Qt_6_4);
    s << kVersion;
    s << r.page.width << r.page.height << r.page.left << r.page.top << r.page.right << r.page.bottom;
    s << qint64(r.bands.size());
    for (const Band& b : r.bands) {
      s << quint8(b.kind) << b.height << b.dataSource << qint64(b.objects.size());
      for (const ReportObject& o : b.objects) Write(s, o);
    }
    s << qint32(r.dataBand) << qint64(r.rows);
    s << qint64(r.pages.size());
    for (const PreparedPage& p : r.pages) {
      s << qint64(p.before.size());
      for (const BandInstance& b : p.before) WriteBand(s, b);
      s << qint64(p.after.size());
      for (const BandInstance& b : p.after) WriteBand(s, b);
      s << qint64(p.firstRow) << qint64(p.rowCount) << p.dataTop;
      s << qint64(p.rowEnds.size());
      for (quint32 end : p.rowEnds) s << end;
      s << p.rowBytes;
    }
  }
  // The hash covers magic plus body, which are the same bytes LoadPrepared hashes: the whole file
  // except its last 32 bytes.
  const QByteArray hash = QCryptographicHash::hash(kMagic + body, QCryptographicHash::Sha256);
  {
    QFile f;
    // The handle comes from ReplacedFile, and DontCloseHandle leaves it open when QFile goes away;
    // a short write or a failed flush throws the error that ReplacedFile builds.
    if (!f.open(file.Begin(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle) || f.write(kMagic) != kMagic.size() ||
        f.write(body) != body.size() || f.write(hash) != hash.size() || !f.flush())
      throw file.Failed();
  }
  // Reached only after every write and the flush succeeded and the QFile scope has closed.
  file.Commit();
}

std::shared_ptr<const PreparedReport> LoadPrepared(const QString& fileName) {
  RegularFile f(fileName, QStringLiteral("o relatório"));
  // the head first: a file of another kind is refused before its size matters
  QByteArray all;
  // Reads at most the magic's length, so a shorter file yields fewer bytes and fails the
  // comparison.
  f.Read(all, std::min<qint64>(f.Size(), kMagic.size()));
  if (all != kMagic)
    throw ReportError(QStringLiteral("O arquivo \"%1\" não é um relatório salvo pelo QJV").arg(fileName));
  // The size is held to half of physical memory only after the magic has matched.
  f.CheckSize(MaxPreparedBytes());
  const auto damaged = [&fileName] {
    return ReportError(QStringLiteral("O relatório \"%1\" está danificado ou incompleto").arg(fileName));
  };
  all.reserve(f.Size());
  f.Read(all, f.Size() - kMagic.size());
  // A file with the magic but no full hash after it is damaged.
  if (all.size() < kMagic.size() + kHashSize) throw damaged();
  const QByteArrayView content(all.constData(), all.size() - kHashSize);
  if (QCryptographicHash::hash(content, QCryptographicHash::Sha256) != QByteArrayView(all).last(kHashSize))
    throw damaged();

  // fromRawData shares the buffer of all without copying it; all outlives body and the stream
  // because both are locals of this function.
  QByteArray body = QByteArray::fromRawData(content.data() + kMagic.size(), content.size() - kMagic.size());
  QBuffer buffer(&body);
  buffer.open(QIODevice::ReadOnly);
  QDataStream s(&buffer);
  s.setVersion(QDataStream::Qt_6_4);
  auto out = std::make_shared<PreparedReport>();
  PreparedReport& r = *out;
  try {
    quint32 version = 0;
    s >> version;
    if (s.status() != QDataStream::Ok) throw Corrupt{};
    // A version mismatch throws ReportError directly, so it passes the Corrupt handler and keeps
    // its own message.
    if (version != kVersion) {
      throw ReportError(QStringLiteral("O relatório \"%1\" tem a versão %2, que este programa não lê")
                            .arg(fileName).arg(version));
    }
    s >> r.page.width >> r.page.height >> r.page.left >> r.page.top >> r.page.right >> r.page.bottom;
    Check(s, r);
    // Width and height must each be greater than 0 and at most 10000 mm; margins only need to be
    // sane.
    if (!(r.page.width > 0 && r.page.width <= 10000 && r.page.height > 0 && r.page.height <= 10000) ||
        !Sane({r.page.left, r.page.top, r.page.right, r.page.bottom}))
      throw Corrupt{};
    const qsizetype bands = Count(s, 8);
    for (qsizetype i = 0; i < bands; ++i) {
      Band b;
      quint8 kind = 0;
      s >> kind >> b.height >> b.dataSource;
      Check(s, b);
      if (kind > quint8(BandKind::PageFooter) || !Sane({b.height}) || b.height < 0) throw Corrupt{};
      b.kind = BandKind(kind);
      const qsizetype objects = Count(s, 16);
      for (qsizetype j = 0; j < objects; ++j) b.objects.append(ReadObject(s));
      r.bands.append(std::move(b));
    }
    qint32 dataBand = 0;
    qint64 rows = 0;
    s >> dataBand >> rows;
    Check(s, r);
    // -1 means no data band; any other value must index a band read above.
    if (dataBand < -1 || dataBand >= r.bands.size() || rows < 0) throw Corrupt{};
    r.dataBand = dataBand;
    r.rows = rows;
    // Number of texts one data row needs: the object count of the data band, or 0 without one.
    const qsizetype perRow = dataBand >= 0 ? r.bands[dataBand].objects.size() : 0;
    const qsizetype pages = Count(s, 8);
    for (qsizetype i = 0; i < pages; ++i) {
      PreparedPage p;
      const qsizetype before = Count(s, 8);
      for (qsizetype j = 0; j < before; ++j) p.before.append(ReadBand(s, r));
      const qsizetype after = Count(s, 8);
      for (qsizetype j = 0; j < after; ++j) p.after.append(ReadBand(s, r));
      qint64 first = 0, count = 0;
      s >> first >> count >> p.dataTop;
      Check(s, p);
      // A page's rows must lie within the report's rows (first plus count at most rows, tested as
      // count > rows - first so nothing overflows), and a page with rows needs a data band.
      if (first < 0 || count < 0 || first > rows || count > rows - first || (count > 0 && dataBand < 0) ||
          !Sane({p.dataTop}))
        throw Corrupt{};
      p.firstRow = first;
      p.rowCount = count;
      const qsizetype texts = Count(s, 4);
      // With perRow 3 and count 4, texts must be 12; with no data band, or a data band without
      // objects, texts must be 0.
      if (perRow == 0 ? texts != 0 : texts % perRow != 0 || texts / perRow != count) throw Corrupt{};
      p.rowEnds.resize(texts);
      for (quint32& end : p.rowEnds) s >> end;
      s >> p.rowBytes;
      Check(s, p);
      quint32 previous = 0;
      // rowEnds must not decrease, and the last one must equal the size of rowBytes: ends 3, 7, 7
      // need exactly 7 bytes, and no ends need no bytes.
      for (quint32 end : p.rowEnds) {
        if (end < previous) throw Corrupt{};
        previous = end;
      }
      if (previous != quint32(p.rowBytes.size())) throw Corrupt{};
      p.rowsFilled = true;
      r.pages.append(std::move(p));
    }
    // Bytes left over after the last page, or a report with no pages, are refused.
    if (!s.atEnd() || r.pages.isEmpty()) throw Corrupt{};
  } catch (const Corrupt&) {
    // Every local Corrupt becomes the same "damaged or incomplete" ReportError naming the file.
    throw damaged();
  }
  // The report is handed out only after every part has been read and checked.
  return out;
}

}  // namespace rpt
