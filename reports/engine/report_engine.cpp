/*
 * Turns a template and its data source into a PreparedReport in two stages. PrepareReport places
 * every band by arithmetic on fixed heights, fills the non-data bands' texts through the enter
 * event, and hands a RowFiller a snapshot of the data. A page's data rows are filled later through
 * FillRows, reached from RowText, ForEachItem and FillAll, and kept per page as one UTF-8 buffer
 * with end offsets. Texts are compiled once into Fragments of literals and [Field], [Page] and
 * [Pages] references. Find and Title read the result back through ForEachItem and the filled band
 * texts.
 */
#include "report_engine.h"

#include "busy_cursor.h"
#include "report_preview.h"
#include "report_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace rpt {

namespace {

// Tolerance in mm for layout comparisons, so rounding in sums of band heights does not push a row
// that fits exactly onto the next page.
constexpr double kEpsilon = 1e-6;

// A text split into literal fragments and references, so a row's texts are built
// without searching the text again for every row.
struct Fragment {
  // A fragment that names nothing known keeps the Literal kind, which is how unknown brackets are
  // recognised.
  enum Kind { Literal, Field, Page, Pages } kind = Literal;
  QString literal;
  int field = -1;
};

// With fields {"Qty"}, "Total: [Qty] un" compiles to Literal "Total: ", Field 0, Literal " un"; an
// unknown "[x]" stays inside the surrounding literal as written.
QList<Fragment> Compile(const QString& text, const QStringList& fields) {
  QList<Fragment> fragments;
  QString literal;
  qsizetype i = 0;
  while (i < text.size()) {
    // the innermost "[...]": "a [b [Page]" still numbers the page
    const qsizetype close = text.indexOf(u']', i);
    const qsizetype open = close < 0 ? -1 : text.lastIndexOf(u'[', close);
    if (close < 0) {
      literal += text.mid(i);
      break;
    }
    // A ']' with no '[' after `i` is plain text: in "a] [Page]" the first ']' has no opening
    // bracket at or after 0, so "a]" becomes literal.
    if (open < i) {
      literal += text.mid(i, close + 1 - i);
      i = close + 1;
      continue;
    }
    literal += text.mid(i, open - i);
    const QString name = text.mid(open + 1, close - open - 1);
    Fragment p;
    if (name == u"Page") p.kind = Fragment::Page;
    else if (name == u"Pages") p.kind = Fragment::Pages;
    else if (const qsizetype f = fields.indexOf(name); f >= 0) { p.kind = Fragment::Field; p.field = int(f); }
    if (p.kind == Fragment::Literal) {
      literal += text.mid(open, close - open + 1);  // not a reference: printed as written
    } else {
      if (!literal.isEmpty()) fragments.append(Fragment{Fragment::Literal, literal, -1});
      literal.clear();
      fragments.append(p);
    }
    i = close + 1;
  }
  // The list always holds at least one fragment; an empty text gives one empty Literal, so Fill's
  // single-fragment path returns an empty string.
  if (!literal.isEmpty() || fragments.isEmpty()) fragments.append(Fragment{Fragment::Literal, literal, -1});
  return fragments;
}

// `source` is only read for Field fragments, so null is accepted where texts were compiled without
// field names; `page` is 1-based.
QString Fill(const QList<Fragment>& fragments, const ReportDataSource* source, qsizetype row, int page, int pages) {
  auto one = [&](const Fragment& p) -> QString {
    switch (p.kind) {
      case Fragment::Literal: return p.literal;
      case Fragment::Field: return source->Value(row, p.field);
      case Fragment::Page: return QString::number(page);
      case Fragment::Pages: return QString::number(pages);
    }
    return {};
  };
  if (fragments.size() == 1) return one(fragments.front());  // keeps a field's string shared
  QString s;
  for (const Fragment& p : fragments) s += one(p);
  return s;
}

// Per-object ring of the last eight decoded values of one column, so a value repeated across rows
// shares one QString instead of being decoded again.
class RecentValues {
 public:
  int field = -1;  // the column an object shows as it is; -1: not cached

  // The text of a value of the column, shared with the earlier rows that held
  // it; false for a value too long to keep.
  bool Text(QByteArrayView utf8, QString& text) {
    // Values over 32 bytes are not kept; the caller then builds the text with Fill.
    if (utf8.size() > kMaxBytes) return false;
    for (Entry& e : entries_) {
      // The null-text test skips entries never written, whose size is still 0.
      if (e.size == utf8.size() && !e.text.isNull() && std::memcmp(e.bytes, utf8.data(), size_t(e.size)) == 0) {
        text = e.text;
        return true;
      }
    }
    // On a miss the entry written longest ago is overwritten, whether or not it was recently
    // matched.
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    e.size = utf8.size();
    std::memcpy(e.bytes, utf8.data(), size_t(e.size));
    e.text = QString::fromUtf8(utf8);
    text = e.text;
    return true;
  }

 private:
  static constexpr int kEntries = 8;
  static constexpr qsizetype kMaxBytes = 32;
  struct Entry {
    char bytes[kMaxBytes];
    qsizetype size = 0;
    QString text;
  };
  std::array<Entry, kEntries> entries_{};
  int next_ = 0;
};

// A plain copy of a source's rows, for sources without a cheaper snapshot.
class CopiedSource : public ReportDataSource {
 public:
  // Copies every value once, row-major: with 3 fields, row 2 field 1 sits at 2*3+1 = 7.
  explicit CopiedSource(const ReportDataSource& from) : fields_(from.FieldNames()), rows_(from.RowCount()) {
    values_.reserve(rows_ * fields_.size());
    for (qsizetype r = 0; r < rows_; ++r)
      for (int f = 0; f < fields_.size(); ++f) values_.append(from.Value(r, f));
  }
  QStringList FieldNames() const override { return fields_; }
  qsizetype RowCount() const override { return rows_; }
  QString Value(qsizetype row, int field) const override { return values_.at(row * fields_.size() + field); }

 private:
  QStringList fields_;
  qsizetype rows_;
  QList<QString> values_;
};

}  // namespace

std::shared_ptr<const ReportDataSource> ReportDataSource::Snapshot() const {
  return std::make_shared<CopiedSource>(*this);
}

// Fills the data rows of a page from the snapshot of the data source, through
// the enter event the report had when it was prepared.
class RowFiller {
 public:
  // Each object's text is compiled once against the snapshot's field names; only an object whose
  // whole text is a single field reference gets a cached column.
  RowFiller(std::shared_ptr<const ReportDataSource> source, const Band& band, EnterRectHandler enter, int pages,
            int unfilled)
      : source_(std::move(source)), objects_(band.objects), enter_(std::move(enter)), pages_(pages),
        unfilled_(unfilled) {
    const QStringList fields = source_->FieldNames();
    for (const ReportObject& o : objects_) {
      compiled_.append(Compile(o.text, fields));
      RecentValues recent;
      if (compiled_.back().size() == 1 && compiled_.back()[0].kind == Fragment::Field) recent.field = compiled_.back()[0].field;
      recent_.append(std::move(recent));
    }
  }

  // Fills one page; true when it was the last unfilled page.
  bool Fill(const PreparedPage& p, int pageIndex) {
    // Each row adds perRow ends to rowEnds; object i's text runs from rowEnds[i-1] (0 for the
    // first) to rowEnds[i]: texts "ab" and "c" give rowBytes "abc" and rowEnds {2, 3}.
    const qsizetype perRow = objects_.size();
    p.rowBytes.clear();  // a fill that failed half-way starts again
    p.rowEnds.clear();
    p.rowEnds.reserve(p.rowCount * perRow);
    for (qsizetype row = p.firstRow; row < p.firstRow + p.rowCount; ++row) {
      for (qsizetype j = 0; j < perRow; ++j) {
        const ReportObject& o = objects_[j];
        QString text;
        QByteArrayView utf8;
        bool shared = false;
        // Non-text objects keep an empty text but still pass through the handler and take a slot,
        // so offsets stay aligned with the band's objects.
        if (o.kind == ObjectKind::Text) {
          RecentValues& recent = recent_[j];
          // The cached path needs all three: a cached column, UTF-8 from the source and a value
          // short enough to keep.
          shared = recent.field >= 0 && source_->Utf8Value(row, recent.field, utf8) && recent.Text(utf8, text);
          if (!shared) text = rpt::Fill(compiled_[j], source_.get(), row, pageIndex + 1, pages_);
        }
        const QChar* const before = text.constData();
        const qsizetype size = text.size();
        if (enter_) enter_(text, o);
        // a shared text the handler changed was detached first, so the same
        // data pointer means the value is still the source's bytes
        if (shared && text.constData() == before && text.size() == size) p.rowBytes.append(utf8);
        else p.rowBytes.append(text.toUtf8());
        // Offsets are 32-bit; throwing here leaves rowsFilled false, so a later call starts the
        // page again from the clear above.
        if (quint64(p.rowBytes.size()) > std::numeric_limits<quint32>::max())
          throw ReportError(QStringLiteral("A página %1 do relatório tem texto demais").arg(pageIndex + 1));
        p.rowEnds.append(quint32(p.rowBytes.size()));
      }
    }
    // Drops the spare capacity left by growing appends, since the page keeps this buffer for as
    // long as the report lives.
    p.rowBytes.squeeze();
    p.rowsFilled = true;
    // FillRows skips filled pages, so each page counts down once; the last page reports true and
    // lets the caller drop this filler.
    return --unfilled_ == 0;
  }

 private:
  std::shared_ptr<const ReportDataSource> source_;
  QList<ReportObject> objects_;
  EnterRectHandler enter_;
  int pages_;
  int unfilled_;
  QList<QList<Fragment>> compiled_;
  QList<RecentValues> recent_;
};

void PreparedReport::FillRows(int pageIndex) const {
  const PreparedPage& p = pages.at(pageIndex);
  // Pages without rows were marked filled while preparing, so they never need the filler.
  if (p.rowsFilled) return;
  if (!filler) throw ReportError(QStringLiteral("As linhas da página %1 do relatório faltam").arg(pageIndex + 1));
  // the last page filled lets the snapshot of the data go
  if (filler->Fill(p, pageIndex)) const_cast<PreparedReport*>(this)->filler.reset();
}

void PreparedReport::FillAll() const {
  for (int i = 0; i < PageCount(); ++i) FillRows(i);
}

// Pages hold consecutive row ranges; with pages at rows 0–29 and 30–69, row 35 falls on the second
// page at index (35 − 30) × objects + object.
QString PreparedReport::RowText(qsizetype row, int object) const {
  // the page holding the row: pages hold rows in order
  auto it = std::upper_bound(pages.begin(), pages.end(), row,
                             [](qsizetype r, const PreparedPage& p) { return r < p.firstRow + p.rowCount; });
  // A row past the last page, or one not held by the page found, gives an empty string.
  if (it == pages.end() || row < it->firstRow) return {};
  FillRows(int(it - pages.begin()));
  const qsizetype i = (row - it->firstRow) * bands.at(dataBand).objects.size() + object;
  const quint32 begin = i == 0 ? 0 : it->rowEnds.at(i - 1);
  return QString::fromUtf8(it->rowBytes.constData() + begin, qsizetype(it->rowEnds.at(i) - begin));
}

// Slots number band instances and data rows in drawing order (before bands, rows, after bands),
// one per instance or row; Find compares positions by these numbers.
void PreparedReport::ForEachItem(
    int pageIndex,
    const std::function<void(qsizetype, int, const QRectF&, const ReportObject&, const QString&)>& fn) const {
  const PreparedPage& pg = pages.at(pageIndex);
  qsizetype slot = 0;
  auto band = [&](const BandInstance& inst) {
    const Band& b = bands.at(inst.band);
    for (int j = 0; j < b.objects.size(); ++j) {
      const ReportObject& o = b.objects[j];
      // value(j) gives an empty string when a band instance holds fewer texts than objects.
      fn(slot, j, o.rect.translated(page.left, inst.y), o, inst.texts.value(j));
    }
    ++slot;
  };
  for (const BandInstance& inst : pg.before) band(inst);
  if (dataBand >= 0 && pg.rowCount > 0) {
    FillRows(pageIndex);
    const Band& b = bands.at(dataBand);
    const qsizetype n = b.objects.size();
    // `begin` carries over from row to row, since rowEnds runs on through the whole page.
    quint32 begin = 0;
    for (qsizetype r = 0; r < pg.rowCount; ++r, ++slot) {
      const double y = pg.dataTop + double(r) * b.height;
      for (int j = 0; j < n; ++j) {
        const ReportObject& o = b.objects[j];
        const quint32 end = pg.rowEnds.at(r * n + j);
        fn(slot, j, o.rect.translated(page.left, y), o,
           QString::fromUtf8(pg.rowBytes.constData() + begin, qsizetype(end - begin)));
        begin = end;
      }
    }
  }
  for (const BandInstance& inst : pg.after) band(inst);
}

// Only the first Title band among the first page's top bands counts; the result is returned even
// when empty.
QString PreparedReport::Title() const {
  if (pages.isEmpty()) return {};
  for (const BandInstance& inst : pages.first().before) {
    if (bands[inst.band].kind != BandKind::Title) continue;
    const QList<ReportObject>& objects = bands[inst.band].objects;
    QString title;
    double size = 0;
    for (qsizetype j = 0; j < objects.size() && j < inst.texts.size(); ++j) {
      const QString text = inst.texts[j].simplified();
      // Strictly larger font only, so on a tie the earlier object wins; simplified() folds a
      // multi-line title onto one line.
      if (objects[j].kind == ObjectKind::Text && !text.isEmpty() && objects[j].fontSize > size) {
        title = text;
        size = objects[j].fontSize;
      }
    }
    return title;
  }
  return {};
}

std::optional<TextMatch> PreparedReport::Find(const QString& needle, const std::optional<TextMatch>& after) const {
  const int n = PageCount();
  if (needle.isEmpty() || n == 0) return std::nullopt;
  // A match from an earlier report with more pages is clamped onto the last page.
  const int start = after ? std::clamp(after->page, 0, n - 1) : 0;
  const auto item = [](const TextMatch& m) { return std::tie(m.page, m.slot, m.object); };
  // The start page is visited twice: first for what lies after the last match,
  // at the end for what lies before it (the last match itself included).
  for (int k = 0; k <= n; ++k) {
    const int p = (start + k) % n;
    std::optional<TextMatch> found;
    ForEachItem(p, [&](qsizetype slot, int object, const QRectF& rect, const ReportObject& obj, const QString& text) {
      if (found || obj.kind != ObjectKind::Text) return;
      TextMatch m{p, slot, object, rect, 0, needle.size()};
      qsizetype from = 0, last = text.size();  // a match starts in [from, last]
      if (after && k == 0) {
        if (item(m) < item(*after)) return;
        // Within the last match's own item the search resumes one character after it.
        if (item(m) == item(*after)) from = after->start + 1;
      }
      if (after && k == n) {
        if (item(*after) < item(m)) return;
        // On the closing visit a match may start at the last match itself, so a single occurrence
        // is found again.
        if (item(m) == item(*after)) last = after->start;
      }
      m.start = text.indexOf(needle, from, Qt::CaseInsensitive);
      if (m.start < 0 || m.start > last) return;
      m.rect = TextRect(obj, rect, text, m.start, m.length);
      if (m.rect.isEmpty()) m.rect = rect;  // cut off at the box: at least show where
      found = m;
    });
    if (found) return found;
    // Without `after`, each page is visited once.
    if (!after && k == n - 1) break;
  }
  return std::nullopt;
}

void Report::LoadFromFile(const QString& fileName) {
  // Cleared first: when ReadTemplate throws, the old template stays but PrepareReport refuses to
  // run.
  loaded_ = false;
  template_ = ReadTemplate(fileName);
  loaded_ = true;
}

void Report::SetTemplate(ReportTemplate t) {
  template_ = std::move(t);
  loaded_ = true;
}

void Report::SetDataSource(const QString& name, const ReportDataSource* source) {
  // A null source unregisters the name.
  if (source) sources_.insert(name, source);
  else sources_.remove(name);
}

void Report::PrepareReport() {
  if (!loaded_) throw ReportError(QStringLiteral("Nenhum modelo de relatório carregado"));
  prepared_.reset();  // a preview showing it keeps its own reference
  auto out = std::make_shared<PreparedReport>();
  PreparedReport& r = *out;
  r.page = template_.page;
  r.bands = template_.bands;

  // Only the first band of each kind is used.
  auto index = [&r](BandKind k) {
    for (int i = 0; i < r.bands.size(); ++i)
      if (r.bands[i].kind == k) return i;
    return -1;
  };
  // A missing band takes no height.
  auto height = [&r](int i) { return i < 0 ? 0.0 : r.bands[i].height; };
  const int header = index(BandKind::PageHeader), title = index(BandKind::Title),
            columns = index(BandKind::ColumnHeader), summary = index(BandKind::Summary),
            footer = index(BandKind::PageFooter);
  r.dataBand = index(BandKind::Data);

  std::shared_ptr<const ReportDataSource> snapshot;
  if (r.dataBand >= 0) {
    const QString name = r.bands[r.dataBand].dataSource;
    const ReportDataSource* source = sources_.value(name);
    if (!source) {
      throw ReportError(QStringLiteral("Modelo de relatório \"%1\": fonte de dados \"%2\" desconhecida")
                            .arg(template_.fileName, name));
    }
    snapshot = source->Snapshot();
    r.rows = snapshot->RowCount();
  }

  // Layout first: every band has a fixed height, so pages follow from arithmetic
  // and the page count is known before [Pages] is filled in.
  const PageFormat& pf = r.page;
  // Where the body starts, below the page header.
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
      // A page break happens when the column header and one row no longer fit above the footer.
      if (y + height(columns) + rowHeight > footerTop + kEpsilon) newPage();
      PreparedPage& p = r.pages.back();
      if (columns >= 0) {
        p.before.append(BandInstance{columns, y, {}});
        y += height(columns);
      }
      // Rows that fit: footerTop 270, y 50 and rowHeight 5 give floor(220.000001 / 5) = 44.
      const auto fit = qsizetype(std::floor((footerTop - y + kEpsilon) / rowHeight));
      p.firstRow = next;
      p.dataTop = y;
      p.rowCount = std::min(fit, r.rows - next);
      next += p.rowCount;
      y += double(p.rowCount) * rowHeight;
      // The loop runs once even without rows, so the column header still appears with a rowCount
      // of 0.
      if (next < r.rows) newPage();
    } while (next < r.rows);
  }
  if (summary >= 0) {
    // A summary that does not fit moves to a new page.
    if (y + height(summary) > footerTop + kEpsilon) newPage();
    r.pages.back().after.append(BandInstance{summary, y, {}});
  }
  if (footer >= 0)
    for (PreparedPage& p : r.pages) p.after.append(BandInstance{footer, footerTop, {}});

  // Then the texts of every band but the data band, page by page, top down,
  // each object through the enter event.
  const int pages = r.PageCount();
  QList<QList<QList<Fragment>>> bandCompiled;
  for (const Band& b : r.bands) {
    bandCompiled.append(QList<QList<Fragment>>());
    // Compiled with no field names, so a [Field] outside the data band is printed as written; the
    // page count is already fixed, so [Pages] is correct.
    for (const ReportObject& o : b.objects) bandCompiled.back().append(Compile(o.text, {}));
  }
  for (int pi = 0; pi < pages; ++pi) {
    PreparedPage& p = r.pages[pi];
    p.rowsFilled = p.rowCount == 0;
    auto fill = [&](BandInstance& inst) {
      const QList<ReportObject>& objects = r.bands[inst.band].objects;
      inst.texts.reserve(objects.size());
      for (qsizetype j = 0; j < objects.size(); ++j) {
        // A non-text object gets an empty text but still reaches the handler.
        QString text = objects[j].kind == ObjectKind::Text
                           ? Fill(bandCompiled[inst.band][j], nullptr, -1, pi + 1, pages) : QString();
        if (onEnterRect_) onEnterRect_(text, objects[j]);
        inst.texts.append(text);
      }
    };
    for (BandInstance& inst : p.before) fill(inst);
    for (BandInstance& inst : p.after) fill(inst);
  }
  if (r.dataBand >= 0) {
    const int unfilled = int(std::count_if(r.pages.begin(), r.pages.end(), [](const PreparedPage& p) { return !p.rowsFilled; }));
    // With no page left to fill no filler is made, and the snapshot is released.
    if (unfilled > 0) r.filler = std::make_shared<RowFiller>(snapshot, r.bands[r.dataBand], onEnterRect_, pages, unfilled);
  }
  // Published only at the end: after a throw, prepared_ stays empty from the reset above.
  prepared_ = std::move(out);
}

QWidget* Report::ShowReport(QWidget* parent) {
  // The busy cursor covers preparation; a throw from PrepareReport leaves before any window is
  // made.
  BusyCursor busy;
  PrepareReport();
  auto* preview = new ReportPreview(prepared_, parent);
  preview->show();
  return preview;
}

}  // namespace rpt
