#include "report_engine.h"

#include "report_preview.h"

#include <QAbstractItemModel>

#include <cmath>
#include <limits>

namespace rpt {

namespace {

constexpr double kEpsilon = 1e-6;

// A text split into literal pieces and references, so a row's texts are built
// without searching the text again for every row.
struct Piece {
  enum Kind { Literal, Field, Page, Pages } kind = Literal;
  QString literal;
  int field = -1;
};

QList<Piece> Compile(const QString& text, const QStringList& fields) {
  QList<Piece> pieces;
  QString literal;
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype open = text.indexOf(u'[', i);
    const qsizetype close = open < 0 ? -1 : text.indexOf(u']', open + 1);
    if (open < 0 || close < 0) {
      literal += text.mid(i);
      break;
    }
    literal += text.mid(i, open - i);
    const QString name = text.mid(open + 1, close - open - 1);
    Piece p;
    if (name == u"Page") p.kind = Piece::Page;
    else if (name == u"Pages") p.kind = Piece::Pages;
    else if (const qsizetype f = fields.indexOf(name); f >= 0) { p.kind = Piece::Field; p.field = int(f); }
    if (p.kind == Piece::Literal) {
      literal += text.mid(open, close - open + 1);  // not a reference: printed as written
    } else {
      if (!literal.isEmpty()) pieces.append(Piece{Piece::Literal, literal, -1});
      literal.clear();
      pieces.append(p);
    }
    i = close + 1;
  }
  if (!literal.isEmpty() || pieces.isEmpty()) pieces.append(Piece{Piece::Literal, literal, -1});
  return pieces;
}

QString Fill(const QList<Piece>& pieces, const ReportDataSource* source, qsizetype row, int page, int pages) {
  auto one = [&](const Piece& p) -> QString {
    switch (p.kind) {
      case Piece::Literal: return p.literal;
      case Piece::Field: return source->Value(row, p.field);
      case Piece::Page: return QString::number(page);
      case Piece::Pages: return QString::number(pages);
    }
    return {};
  };
  if (pieces.size() == 1) return one(pieces.front());  // keeps a field's string shared
  QString s;
  for (const Piece& p : pieces) s += one(p);
  return s;
}

}  // namespace

void PreparedReport::ForEachItem(
    int pageIndex,
    const std::function<void(qsizetype, int, const QRectF&, const ReportObject&, const QString&)>& fn) const {
  const PreparedPage& pg = pages.at(pageIndex);
  qsizetype slot = 0;
  auto band = [&](const BandInstance& inst) {
    const Band& b = bands.at(inst.band);
    for (int j = 0; j < b.objects.size(); ++j) {
      const ReportObject& o = b.objects[j];
      fn(slot, j, o.rect.translated(page.left, inst.y), o, inst.texts.value(j));
    }
    ++slot;
  };
  for (const BandInstance& inst : pg.before) band(inst);
  if (dataBand >= 0) {
    const Band& b = bands.at(dataBand);
    const qsizetype n = b.objects.size();
    for (qsizetype r = 0; r < pg.rowCount; ++r, ++slot) {
      const double y = pg.dataTop + double(r) * b.height;
      for (int j = 0; j < n; ++j) {
        const ReportObject& o = b.objects[j];
        fn(slot, j, o.rect.translated(page.left, y), o, RowText(pg.firstRow + r, j));
      }
    }
  }
  for (const BandInstance& inst : pg.after) band(inst);
}

QString PreparedReport::RowText(qsizetype row, int object) const {
  const qsizetype i = row * bands.at(dataBand).objects.size() + object;
  const quint32 begin = i == 0 ? 0 : rowEnds.at(i - 1);
  return QString::fromUtf8(rowBytes.constData() + begin, qsizetype(rowEnds.at(i) - begin));
}

std::optional<TextMatch> PreparedReport::Find(const QString& needle, const std::optional<TextMatch>& after) const {
  const int n = PageCount();
  if (needle.isEmpty() || n == 0) return std::nullopt;
  const int start = after ? std::clamp(after->page, 0, n - 1) : 0;
  // The start page is visited twice: first for what lies after the last match,
  // at the end for what lies before it.
  for (int k = 0; k <= n; ++k) {
    const int p = (start + k) % n;
    std::optional<TextMatch> found;
    ForEachItem(p, [&](qsizetype slot, int object, const QRectF& rect, const ReportObject& obj, const QString& text) {
      if (found || obj.kind != ObjectKind::Text) return;
      TextMatch m{p, slot, object, rect};
      if (after && k == 0 && !(*after < m)) return;
      if (after && k == n && *after < m) return;
      if (text.contains(needle, Qt::CaseInsensitive)) found = m;
    });
    if (found) return found;
    if (!after && k == n - 1) break;
  }
  return std::nullopt;
}

void Report::LoadFromFile(const QString& fileName) {
  loaded_ = false;
  template_ = ReadTemplate(fileName);
  loaded_ = true;
}

void Report::SetTemplate(ReportTemplate t) {
  template_ = std::move(t);
  loaded_ = true;
}

void Report::SetDataSource(const QString& name, const ReportDataSource* source) {
  if (source) sources_.insert(name, source);
  else sources_.remove(name);
}

void Report::PrepareReport() {
  if (!loaded_) throw ReportError(QStringLiteral("Nenhum modelo de relatório carregado"));
  auto out = std::make_shared<PreparedReport>();
  PreparedReport& r = *out;
  r.page = template_.page;
  r.bands = template_.bands;

  auto index = [&r](BandKind k) {
    for (int i = 0; i < r.bands.size(); ++i)
      if (r.bands[i].kind == k) return i;
    return -1;
  };
  auto height = [&r](int i) { return i < 0 ? 0.0 : r.bands[i].height; };
  const int header = index(BandKind::PageHeader), title = index(BandKind::Title),
            columns = index(BandKind::ColumnHeader), summary = index(BandKind::Summary),
            footer = index(BandKind::PageFooter);
  r.dataBand = index(BandKind::Data);

  const ReportDataSource* source = nullptr;
  QStringList fields;
  if (r.dataBand >= 0) {
    const QString name = r.bands[r.dataBand].dataSource;
    source = sources_.value(name);
    if (!source) {
      throw ReportError(QStringLiteral("Modelo de relatório \"%1\": fonte de dados \"%2\" desconhecida")
                            .arg(template_.fileName, name));
    }
    fields = source->FieldNames();
    r.rows = source->RowCount();
  }

  // Layout first: every band has a fixed height, so pages follow from arithmetic
  // and the page count is known before [Pages] is filled in.
  const PageFormat& pf = r.page;
  const double body = pf.top + height(header);
  const double footerTop = pf.height - pf.bottom - height(footer);
  double y = 0;
  auto newPage = [&] {
    r.pages.append(PreparedPage{});
    PreparedPage& p = r.pages.back();
    if (header >= 0) p.before.append(BandInstance{header, pf.top, {}});
    y = body;
  };
  newPage();
  if (title >= 0) {
    r.pages.back().before.append(BandInstance{title, y, {}});
    y += height(title);
  }
  if (r.dataBand >= 0) {
    const double rowHeight = height(r.dataBand);
    qsizetype next = 0;
    do {
      if (y + height(columns) + rowHeight > footerTop + kEpsilon) newPage();
      PreparedPage& p = r.pages.back();
      if (columns >= 0) {
        p.before.append(BandInstance{columns, y, {}});
        y += height(columns);
      }
      const auto fit = qsizetype(std::floor((footerTop - y + kEpsilon) / rowHeight));
      p.firstRow = next;
      p.dataTop = y;
      p.rowCount = std::min(fit, r.rows - next);
      next += p.rowCount;
      y += double(p.rowCount) * rowHeight;
      if (next < r.rows) newPage();
    } while (next < r.rows);
  }
  if (summary >= 0) {
    if (y + height(summary) > footerTop + kEpsilon) newPage();
    r.pages.back().after.append(BandInstance{summary, y, {}});
  }
  if (footer >= 0)
    for (PreparedPage& p : r.pages) p.after.append(BandInstance{footer, footerTop, {}});

  // Then the texts, page by page, top down, each object through the enter event.
  const int pages = r.PageCount();
  auto enter = [this](QString& text, const ReportObject& o) {
    if (onEnterRect_) onEnterRect_(text, o);
  };
  QList<QList<Piece>> dataPieces;
  qsizetype perRow = 0;
  if (r.dataBand >= 0) {
    for (const ReportObject& o : r.bands[r.dataBand].objects) dataPieces.append(Compile(o.text, fields));
    perRow = dataPieces.size();
    r.rowEnds.reserve(r.rows * perRow);
  }
  auto keep = [&r](QByteArrayView utf8) {
    if (quint64(r.rowBytes.size()) + quint64(utf8.size()) > std::numeric_limits<quint32>::max())
      throw ReportError(QStringLiteral("O relatório tem texto demais (mais de 4 GB)"));
    r.rowBytes.append(utf8);
    r.rowEnds.append(quint32(r.rowBytes.size()));
  };
  for (int pi = 0; pi < pages; ++pi) {
    PreparedPage& p = r.pages[pi];
    auto fill = [&](BandInstance& inst) {
      for (const ReportObject& o : r.bands[inst.band].objects) {
        QString text = o.kind == ObjectKind::Text ? Fill(Compile(o.text, {}), nullptr, -1, pi + 1, pages) : QString();
        enter(text, o);
        inst.texts.append(text);
      }
    };
    for (BandInstance& inst : p.before) fill(inst);
    for (qsizetype row = p.firstRow; row < p.firstRow + p.rowCount; ++row) {
      const QList<ReportObject>& objects = r.bands[r.dataBand].objects;
      for (qsizetype j = 0; j < perRow; ++j) {
        const bool isText = objects[j].kind == ObjectKind::Text;
        QString text = isText ? Fill(dataPieces[j], source, row, pi + 1, pages) : QString();
        const QString filled = text;
        enter(text, objects[j]);
        QByteArrayView utf8;
        const bool untouched = text.constData() == filled.constData() && text.size() == filled.size();
        if (untouched && dataPieces[j].size() == 1 && dataPieces[j][0].kind == Piece::Field &&
            source->Utf8Value(row, dataPieces[j][0].field, utf8)) {
          keep(utf8);
        } else {
          keep(text.toUtf8());
        }
      }
    }
    for (BandInstance& inst : p.after) fill(inst);
  }
  prepared_ = std::move(out);
}

QWidget* Report::ShowReport(QWidget* parent) {
  PrepareReport();
  auto* preview = new ReportPreview(prepared_, parent);
  preview->show();
  return preview;
}

QStringList ModelDataSource::FieldNames() const {
  if (!names_.isEmpty() || !model_) return names_;
  QStringList names;
  for (int c = 0; c < model_->columnCount(); ++c) names.append(model_->headerData(c, Qt::Horizontal).toString());
  return names;
}

qsizetype ModelDataSource::RowCount() const { return model_ ? model_->rowCount() : 0; }

QString ModelDataSource::Value(qsizetype row, int field) const {
  return model_->index(int(row), field).data().toString();
}

}  // namespace rpt
