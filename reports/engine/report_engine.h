// The report engine: fills a template with data into prepared pages. Preparing
// computes the page layout and every object's text; nothing is drawn here
// (report_render.h draws one page on demand).
#pragma once

#include "report_template.h"

#include <QByteArrayView>
#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QWidget;

namespace rpt {

// Rows for a data band. Field names are what `[Field]` in a data band's texts refers to.
class ReportDataSource {
 public:
  virtual ~ReportDataSource() = default;
  virtual QStringList FieldNames() const = 0;
  virtual qsizetype RowCount() const = 0;
  virtual QString Value(qsizetype row, int field) const = 0;
  // The same value as UTF-8 when the source holds it so; lets the engine keep
  // a value the enter event left alone without encoding it again.
  virtual bool Utf8Value(qsizetype /*row*/, int /*field*/, QByteArrayView& /*out*/) const { return false; }
  // A copy of the rows as they are now, which later changes of the source do
  // not touch: a prepared report fills its rows from it when they are needed.
  // The default copies every value as text.
  virtual std::shared_ptr<const ReportDataSource> Snapshot() const;
};

// One band placed on a page, with its objects' filled texts (same order as the band's objects).
struct BandInstance {
  int band = 0;          // index into PreparedReport::bands
  double y = 0;          // top on the page, mm
  QList<QString> texts;
};

struct PreparedPage {
  QList<BandInstance> before;  // page header, title, column header
  QList<BandInstance> after;   // summary, page footer
  qsizetype firstRow = 0;      // data rows on this page, drawn from dataTop down
  qsizetype rowCount = 0;
  double dataTop = 0;
  // The data band's texts of this page's rows, row by row and object by object,
  // as UTF-8 one after another; filled the first time the page is needed.
  mutable QByteArray rowBytes;
  mutable QList<quint32> rowEnds;  // end of each text in rowBytes
  mutable bool rowsFilled = false;
};

class RowFiller;

// Where a found text lies: page, the item's place on it (slots count bands and
// rows top down), the object and the characters in its text; `rect` is on the
// page in mm and covers the matched characters as they are drawn.
struct TextMatch {
  int page = 0;
  qsizetype slot = 0;
  int object = 0;
  QRectF rect;
  qsizetype start = 0;
  qsizetype length = 0;
  bool operator<(const TextMatch& o) const {
    return std::tie(page, slot, object, start) < std::tie(o.page, o.slot, o.object, o.start);
  }
};

// The filled pages: what the preview shows, printing prints and saving stores.
// The band definitions are a copy of the template's, pictures included, and
// the rows come from a snapshot of the data source, so the prepared report no
// longer depends on the template or the source. Preparing places every band
// and fills the other bands' texts; a page's data rows are filled (through the
// enter event) the first time the page is drawn, printed, saved or searched,
// so a large result costs nothing before its pages are looked at.
// Single-threaded: filling happens inside the const accessors.
struct PreparedReport {
  PageFormat page;
  QList<Band> bands;
  int dataBand = -1;               // index into bands, -1 without a data band
  qsizetype rows = 0;
  QList<PreparedPage> pages;
  std::shared_ptr<RowFiller> filler;  // until every page's rows are filled

  int PageCount() const { return int(pages.size()); }
  // Fills the rows of one page, or of every page (saving, a search), when not done yet.
  void FillRows(int page) const;
  void FillAll() const;
  // The text of a data band object in a row of the whole report (0-based).
  QString RowText(qsizetype row, int object) const;
  // Calls fn(slot, rect, object, text) for every object on the page, top down.
  void ForEachItem(int page, const std::function<void(qsizetype slot, int object, const QRectF& rect,
                                                      const ReportObject& obj, const QString& text)>& fn) const;
  // The report's heading: the text in the largest letters of the title band
  // (the first of them on a tie), on one line; empty without a title band.
  QString Title() const;
  // The first place after `after` (or from the start) where a text object's
  // text holds `needle`, ignoring case; wraps round to the first page.
  std::optional<TextMatch> Find(const QString& needle, const std::optional<TextMatch>& after) const;
};

// What the enter event receives: the text about to be placed (may be replaced)
// and the object of the template being filled.
using EnterRectHandler = std::function<void(QString& text, const ReportObject& object)>;

class Report {
 public:
  // Loads a template, replacing the one loaded before; throws ReportError.
  void LoadFromFile(const QString& fileName);
  void SetTemplate(ReportTemplate t);
  const ReportTemplate& Template() const { return template_; }

  // Objects of the loaded template by exact name; nullptr when there is none.
  ReportObject* FindObject(const QString& name) { return template_.FindObject(name); }

  void SetDataSource(const QString& name, const ReportDataSource* source);
  void SetEnterRect(EnterRectHandler handler) { onEnterRect_ = std::move(handler); }

  // Builds the pages, calling the enter event once for every object placed
  // (for data rows when their page is first needed); throws ReportError (no
  // template, unknown data source).
  void PrepareReport();
  std::shared_ptr<const PreparedReport> Prepared() const { return prepared_; }

  // Prepares and opens a preview window of its own; returns it (deleted on close).
  QWidget* ShowReport(QWidget* parent = nullptr);

 private:
  ReportTemplate template_;
  bool loaded_ = false;
  QHash<QString, const ReportDataSource*> sources_;
  EnterRectHandler onEnterRect_;
  std::shared_ptr<const PreparedReport> prepared_;
};

}  // namespace rpt
