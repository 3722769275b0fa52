/*
 * Turns an XML report template into a ReportTemplate. ParseTemplate runs one Reader, whose Read
 * walks the root <report>, an optional single <page> and the <band> elements with their object
 * children, rejecting any unknown element, attribute or value. Errors inside the reader are thrown
 * as the local Invalid and caught once in Read, which rethrows a ReportError carrying the file
 * name and the reader's line and column. CheckFits runs last and throws its ReportError directly,
 * without a position. Picture files named by objects are loaded while reading, and ReadTemplate
 * reads the template file within a size limit before parsing.
 */
#include "report_template.h"

#include "regular_file.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <QXmlStreamReader>

#include <cmath>

namespace rpt {

// The message is passed to std::runtime_error as UTF-8, so what() carries the same text.
ReportError::ReportError(const QString& message) : std::runtime_error(message.toStdString()) {}

// The bytes are read once, within kMaxPictureBytes, and decoded from memory; `picture` changes
// only when decoding succeeds, so a failure leaves it as it was.
void ReportObject::LoadPicture(const QString& file) {
  QByteArray bytes;
  try {
    bytes = ReadRegularFile(file, QStringLiteral("a imagem do objeto %1").arg(name), kMaxPictureBytes);
  } catch (const std::bad_alloc&) {
    throw ReportError(QStringLiteral("Não há memória para ler a imagem \"%1\" do objeto %2").arg(file, name));
  }
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  // The buffer has no file name, so the format is judged from the content alone.
  QImageReader reader(&buffer);
  QImage image = reader.read();
  if (image.isNull()) {
    // UnsupportedFormatError means the bytes matched no known format; any other error is reported
    // as a damaged or oversized image.
    throw ReportError(QStringLiteral("Não foi possível ler a imagem \"%1\" do objeto %2: %3")
                          .arg(file, name, reader.error() == QImageReader::UnsupportedFormatError
                                               ? QStringLiteral("o conteúdo não é uma imagem conhecida")
                                               : QStringLiteral("a imagem está danificada ou é grande demais")));
  }
  picture = image;
}

// These names match ReadBand's table and appear in error messages; a value outside the enum gives
// an empty string.
QString BandKindName(BandKind kind) {
  switch (kind) {
    case BandKind::PageHeader: return QStringLiteral("pageheader");
    case BandKind::Title: return QStringLiteral("title");
    case BandKind::ColumnHeader: return QStringLiteral("columnheader");
    case BandKind::Data: return QStringLiteral("data");
    case BandKind::Summary: return QStringLiteral("summary");
    case BandKind::PageFooter: return QStringLiteral("pagefooter");
  }
  return {};
}

// Returns the first band of that kind; Read rejects duplicates, so a parsed template has at most
// one. The pointer points into `bands` and is valid only until that list changes.
const Band* ReportTemplate::FindBand(BandKind kind) const {
  for (const Band& b : bands)
    if (b.kind == kind) return &b;
  return nullptr;
}

// Objects with an empty name never match, so an empty name finds nothing even where unnamed
// objects exist.
ReportObject* ReportTemplate::FindObject(const QString& name) {
  for (Band& b : bands)
    for (ReportObject& o : b.objects)
      if (!o.name.isEmpty() && o.name == name) return &o;
  return nullptr;
}

const ReportObject* ReportTemplate::FindObject(const QString& name) const {
  // Reuses the non-const search, which only reads.
  return const_cast<ReportTemplate*>(this)->FindObject(name);
}

namespace {

// A template error found while reading: carries the reader's position.
struct Invalid {
  // Kept apart from ReportError so Read can add the reader's line and column while the reader
  // still stands at the fault.
  QString message;
};

// Used once per parse; names_ spans all bands, so object names are unique across the whole
// template.
class Reader {
 public:
  Reader(const QByteArray& xml, const QString& fileName) : xml_(xml), fileName_(fileName) {}

  ReportTemplate Read() {
    ReportTemplate t;
    t.fileName = fileName_;
    try {
      if (!NextElement()) Fail(QStringLiteral("o arquivo não tem o elemento <report>"));
      if (xml_.name() != u"report") Fail(QStringLiteral("o elemento raiz deve ser <report>, não <%1>").arg(xml_.name()));
      CheckAttributes({u"version"});
      const QString version = xml_.attributes().value(QStringLiteral("version")).toString();
      if (version != u"1") Fail(QStringLiteral("versão de modelo \"%1\" desconhecida (esperada 1)").arg(version));
      // <page> is optional; without it the template keeps its default page.
      bool havePage = false;
      while (NextChild()) {
        if (xml_.name() == u"page") {
          if (havePage) Fail(QStringLiteral("<page> repetido"));
          havePage = true;
          ReadPage(t.page);
        } else if (xml_.name() == u"band") {
          Band b = ReadBand();
          // Duplicates are found only after the whole band, pictures included, has been read.
          for (const Band& other : t.bands)
            if (other.kind == b.kind) Fail(QStringLiteral("banda \"%1\" repetida").arg(BandKindName(b.kind)));
          t.bands.append(std::move(b));
        } else {
          Fail(QStringLiteral("elemento <%1> desconhecido em <report>").arg(xml_.name()));
        }
      }
      while (!xml_.atEnd()) xml_.readNext();  // the rest must be well formed too
      if (xml_.hasError()) throw Invalid{XmlError()};
      // CheckFits needs every band. Its ReportError is not Invalid, so it passes the catch below
      // without a position.
      CheckFits(t);
    } catch (const Invalid& e) {
      throw ReportError(QStringLiteral("Modelo de relatório \"%1\" inválido (linha %2, coluna %3): %4")
                            .arg(fileName_)
                            .arg(xml_.lineNumber())
                            .arg(xml_.columnNumber())
                            .arg(e.message));
    }
    return t;
  }

 private:
  [[noreturn]] void Fail(const QString& message) { throw Invalid{message}; }

  // The XML reader's own texts are English: say what went wrong in ours.
  QString XmlError() const {
    switch (xml_.error()) {
      case QXmlStreamReader::PrematureEndOfDocumentError: return QStringLiteral("o arquivo termina no meio do modelo");
      case QXmlStreamReader::UnexpectedElementError: return QStringLiteral("elemento inesperado");
      case QXmlStreamReader::NotWellFormedError: return QStringLiteral("o texto não é um XML bem formado");
      default: return QStringLiteral("o texto não é um XML válido");
    }
  }

  // Moves to the next start element at any depth; false at the end of the document.
  bool NextElement() {
    while (!xml_.atEnd()) {
      if (xml_.readNext() == QXmlStreamReader::StartElement) return true;
    }
    if (xml_.hasError()) throw Invalid{XmlError()};
    return false;
  }

  // Moves to the next child element of the current element; false at its end tag.
  bool NextChild() {
    while (true) {
      switch (xml_.readNext()) {
        case QXmlStreamReader::StartElement: return true;
        case QXmlStreamReader::EndElement: return false;
        case QXmlStreamReader::Characters:
          if (!xml_.isWhitespace()) Fail(QStringLiteral("texto fora de um objeto"));
          break;
        case QXmlStreamReader::Invalid: throw Invalid{XmlError()};
        case QXmlStreamReader::EndDocument: Fail(QStringLiteral("fim inesperado do arquivo"));
        default: break;
      }
    }
  }

  // Every attribute must be in `allowed`, so a misspelt one is an error rather than silently
  // ignored; order and absence do not matter.
  void CheckAttributes(std::initializer_list<QStringView> allowed) {
    for (const QXmlStreamAttribute& a : xml_.attributes()) {
      bool ok = false;
      for (QStringView name : allowed) ok = ok || a.name() == name;
      if (!ok) Fail(QStringLiteral("atributo \"%1\" desconhecido em <%2>").arg(a.name(), xml_.name()));
    }
  }

  bool Has(QStringView name) const { return xml_.attributes().hasAttribute(name.toString()); }
  QString Text(QStringView name) const { return xml_.attributes().value(name.toString()).toString(); }

  // Accepts finite values from 0 to 10000 inclusive: "12.5" gives 12.5, while "-1", "nan" or "1e5"
  // fail. An absent attribute fails when required, else gives `fallback` unchecked.
  double Number(QStringView name, double fallback, bool required = false) {
    if (!Has(name)) {
      if (required) Fail(QStringLiteral("falta o atributo \"%1\" em <%2>").arg(name, xml_.name()));
      return fallback;
    }
    bool ok = false;
    const double v = Text(name).toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0 || v > 10000)
      Fail(QStringLiteral("valor \"%1\" do atributo \"%2\" não é um número entre 0 e 10000").arg(Text(name), name));
    return v;
  }

  // Case-sensitive: only true, false, 1 and 0; "yes" or "True" fail.
  bool Boolean(QStringView name, bool fallback) {
    if (!Has(name)) return fallback;
    const QString v = Text(name);
    if (v == u"true" || v == u"1") return true;
    if (v == u"false" || v == u"0") return false;
    Fail(QStringLiteral("valor \"%1\" do atributo \"%2\" não é true nem false").arg(v, name));
  }

  // "none" gives an invalid QColor, which the drawing code treats as no colour.
  QColor Colour(QStringView name, QColor fallback) {
    if (!Has(name)) return fallback;
    const QString v = Text(name);
    if (v == u"none") return QColor();
    QColor c = QColor::fromString(v);
    if (!c.isValid()) Fail(QStringLiteral("cor \"%1\" inválida no atributo \"%2\"").arg(v, name));
    return c;
  }

  // Absent attributes keep the page's current values.
  void ReadPage(PageFormat& p) {
    CheckAttributes({u"width", u"height", u"left", u"top", u"right", u"bottom"});
    p.width = Number(u"width", p.width);
    p.height = Number(u"height", p.height);
    p.left = Number(u"left", p.left);
    p.top = Number(u"top", p.top);
    p.right = Number(u"right", p.right);
    p.bottom = Number(u"bottom", p.bottom);
    // Margins must leave strictly positive room: width 210 with left 105 and right 105 fails.
    if (p.left + p.right >= p.width || p.top + p.bottom >= p.height)
      Fail(QStringLiteral("as margens não deixam espaço na página"));
    // <page> must be empty; NextChild consumes its end tag.
    if (NextChild()) Fail(QStringLiteral("<page> não tem elementos"));
  }

  Band ReadBand() {
    CheckAttributes({u"kind", u"height", u"source"});
    static const QList<std::pair<QString, BandKind>> kinds = {
        {QStringLiteral("pageheader"), BandKind::PageHeader}, {QStringLiteral("title"), BandKind::Title},
        {QStringLiteral("columnheader"), BandKind::ColumnHeader}, {QStringLiteral("data"), BandKind::Data},
        {QStringLiteral("summary"), BandKind::Summary}, {QStringLiteral("pagefooter"), BandKind::PageFooter}};
    Band b;
    const QString kind = Text(u"kind");
    bool known = false;
    for (const auto& [text, k] : kinds)
      if (text == kind) { b.kind = k; known = true; }
    if (!known) Fail(QStringLiteral("tipo de banda \"%1\" desconhecido").arg(kind));
    // Height is required for every band, but only the data band must have more than zero.
    b.height = Number(u"height", 0, true);
    b.dataSource = Text(u"source");
    if (b.kind == BandKind::Data) {
      if (b.dataSource.isEmpty()) Fail(QStringLiteral("a banda de dados precisa do atributo \"source\""));
      if (b.height <= 0) Fail(QStringLiteral("a banda de dados precisa de altura maior que zero"));
    } else if (Has(u"source")) {
      Fail(QStringLiteral("só a banda de dados tem o atributo \"source\""));
    }
    while (NextChild()) b.objects.append(ReadObject());
    return b;
  }

  ReportObject ReadObject() {
    ReportObject o;
    const QStringView el = xml_.name();
    if (el == u"text") o.kind = ObjectKind::Text;
    else if (el == u"picture") o.kind = ObjectKind::Picture;
    else if (el == u"line") o.kind = ObjectKind::Line;
    else if (el == u"rect") o.kind = ObjectKind::Rect;
    else Fail(QStringLiteral("objeto <%1> desconhecido").arg(el));

    CheckAttributes({u"name", u"x", u"y", u"width", u"height", u"font", u"size", u"bold", u"italic",
                     u"underline", u"align", u"valign", u"wrap", u"color", u"background", u"frame",
                     u"framewidth", u"framecolor", u"aspect", u"file"});
    // Unnamed objects may repeat; named ones must be unique in the whole template.
    o.name = Text(u"name");
    if (!o.name.isEmpty()) {
      if (names_.contains(o.name)) Fail(QStringLiteral("nome de objeto \"%1\" repetido").arg(o.name));
      names_.insert(o.name);
    }
    // Position and size are required, each within Number's 0 to 10000.
    o.rect = QRectF(Number(u"x", 0, true), Number(u"y", 0, true), Number(u"width", 0, true),
                    Number(u"height", 0, true));
    if (Has(u"font")) o.fontFamily = Text(u"font");
    o.fontSize = Number(u"size", o.fontSize);
    // Checked even when the attribute is absent, so the default size must lie in 1 to 200 too.
    if (o.fontSize < 1 || o.fontSize > 200) Fail(QStringLiteral("tamanho de fonte %1 fora de 1 a 200").arg(o.fontSize));
    o.bold = Boolean(u"bold", false);
    o.italic = Boolean(u"italic", false);
    o.underline = Boolean(u"underline", false);
    // wrap and aspect default to true; bold, italic and underline to false.
    o.wrap = Boolean(u"wrap", true);
    o.keepAspect = Boolean(u"aspect", true);
    o.color = Colour(u"color", Qt::black);
    o.background = Colour(u"background", QColor());
    o.frameColor = Colour(u"framecolor", Qt::black);
    o.frameWidth = Number(u"framewidth", o.frameWidth);
    o.alignment = Alignment();
    o.frame = Frame();
    const QString file = Text(u"file");
    // A picture without `file` is allowed and stays empty.
    if (!file.isEmpty() && o.kind != ObjectKind::Picture) Fail(QStringLiteral("só <picture> tem o atributo \"file\""));

    if (o.kind == ObjectKind::Text) {
      // Takes the text up to and including the end tag; a child element inside <text> is an error.
      o.text = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
      if (xml_.hasError()) throw Invalid{XmlError()};
    } else {
      // Other objects must be empty elements.
      if (NextChild()) Fail(QStringLiteral("<%1> não tem elementos").arg(el));
    }
    if (!file.isEmpty()) {
      // A relative path is resolved against the template's folder, not the working directory:
      // template "/r/a.xml" with file "img/logo.png" gives "/r/img/logo.png".
      const QString path = QFileInfo(file).isAbsolute() ? file : QFileInfo(fileName_).dir().filePath(file);
      try {
        o.LoadPicture(path);
      } catch (const ReportError& e) {
        // Rethrown as Invalid so the message gains the template's name and position.
        Fail(e.Message());
      }
    }
    return o;
  }

  // Combines one horizontal and one vertical flag, defaulting to left and top: align="center"
  // valign="bottom" gives AlignHCenter | AlignBottom.
  int Alignment() {
    int a = 0;
    const QString h = Has(u"align") ? Text(u"align") : QStringLiteral("left");
    if (h == u"left") a |= Qt::AlignLeft;
    else if (h == u"center") a |= Qt::AlignHCenter;
    else if (h == u"right") a |= Qt::AlignRight;
    else if (h == u"justify") a |= Qt::AlignJustify;
    else Fail(QStringLiteral("alinhamento \"%1\" desconhecido").arg(h));
    const QString v = Has(u"valign") ? Text(u"valign") : QStringLiteral("top");
    if (v == u"top") a |= Qt::AlignTop;
    else if (v == u"middle") a |= Qt::AlignVCenter;
    else if (v == u"bottom") a |= Qt::AlignBottom;
    else Fail(QStringLiteral("alinhamento vertical \"%1\" desconhecido").arg(v));
    return a;
  }

  // A comma list, case-sensitive, with spaces trimmed and empty parts skipped: "left, top" gives
  // FrameLeft | FrameTop, "none" adds nothing and a repeated side changes nothing.
  unsigned Frame() {
    if (!Has(u"frame")) return FrameNone;
    unsigned f = FrameNone;
    for (const QString& part : Text(u"frame").split(u',', Qt::SkipEmptyParts)) {
      const QString s = part.trimmed();
      if (s == u"none") continue;
      if (s == u"all") f |= FrameAll;
      else if (s == u"left") f |= FrameLeft;
      else if (s == u"top") f |= FrameTop;
      else if (s == u"right") f |= FrameRight;
      else if (s == u"bottom") f |= FrameBottom;
      else Fail(QStringLiteral("lado de moldura \"%1\" desconhecido").arg(s));
    }
    return f;
  }

  // A band that cannot fit on a page would make the page builder loop for ever.
  void CheckFits(const ReportTemplate& t) {
    const double usable = t.page.height - t.page.top - t.page.bottom;
    auto height = [&t](BandKind k) { const Band* b = t.FindBand(k); return b ? b->height : 0.0; };
    const double frame = height(BandKind::PageHeader) + height(BandKind::PageFooter);
    for (const Band& b : t.bands) {
      double need = frame;
      if (b.kind == BandKind::Title || b.kind == BandKind::Summary) need += b.height;
      if (b.kind == BandKind::Data || b.kind == BandKind::ColumnHeader)
        need += height(BandKind::ColumnHeader) + height(BandKind::Data);
      if (need > usable + 1e-9)
        throw ReportError(QStringLiteral("Modelo de relatório \"%1\" inválido: a banda \"%2\" não cabe na página")
                              .arg(fileName_, BandKindName(b.kind)));
    }
  }

  QXmlStreamReader xml_;
  QString fileName_;
  QSet<QString> names_;
};

}  // namespace

// `fileName` is used only in messages and to resolve picture paths; the template itself is not
// read from it.
ReportTemplate ParseTemplate(const QByteArray& xml, const QString& fileName) {
  return Reader(xml, fileName).Read();
}

ReportTemplate ReadTemplate(const QString& fileName) {
  // The file is read within kMaxTemplateBytes; ReadRegularFile's errors pass through unchanged.
  return ParseTemplate(ReadRegularFile(fileName, QStringLiteral("o modelo de relatório"), kMaxTemplateBytes), fileName);
}

}  // namespace rpt
