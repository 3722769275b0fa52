// "Gerar Relatório": the template filled with what the window shows, in the preview.
#include "reports/report_print.h"

#include "busy_cursor.h"
#include "report_engine.h"
#include "reports/tf_relat.h"

#include <utility>
#include <vector>

namespace reports {

namespace {

QStringList Fields() {
  QStringList names;
  for (int c = 0; c < ResultRow::kFieldCount; ++c) names << QString::fromLatin1(ResultModel::FieldName(c));
  return names;
}

}  // namespace

// Reads rows from a set of kept rows; deciphers one row at a time and keeps
// it, so the engine's views stay valid while it fills the fields of that row.
class RowReader {
 public:
  explicit RowReader(ResultRows rows = {}) : rows_(std::move(rows)) {}
  void Reset(ResultRows rows) {
    rows_ = std::move(rows);
    cached_ = kNone;
  }
  qsizetype Count() const { return qsizetype(rows_.size()); }
  // The value's bytes; false for a row that is not there.
  bool Value(qsizetype row, int field, QByteArrayView& out) const {
    if (row < 0 || std::size_t(row) >= rows_.size() || field < 0 || field >= ResultRow::kFieldCount) return false;
    if (cached_ != std::size_t(row)) {
      row_ = rows_[std::size_t(row)];
      cached_ = std::size_t(row);
    }
    const std::string_view v = row_.Value(field);
    out = QByteArrayView(v.data(), qsizetype(v.size()));
    return true;
  }
  QString Text(qsizetype row, int field) const {
    QByteArrayView v;
    return Value(row, field, v) ? QString::fromUtf8(v) : QString();
  }
  const ResultRows& Rows() const { return rows_; }

 private:
  static constexpr std::size_t kNone = std::size_t(-1);
  ResultRows rows_;
  mutable std::size_t cached_ = kNone;
  mutable ResultRow row_;
};

// The table's rows as they were when a report was prepared. The kept rows
// never change once a search has made them, so sharing them is the snapshot:
// a later search, the clear button or the window's end leave it whole.
class TableSnapshot : public rpt::ReportDataSource {
 public:
  explicit TableSnapshot(ResultRows rows) : reader_(std::move(rows)) {}
  QStringList FieldNames() const override { return Fields(); }
  qsizetype RowCount() const override { return reader_.Count(); }
  QString Value(qsizetype row, int field) const override { return reader_.Text(row, field); }
  bool Utf8Value(qsizetype row, int field, QByteArrayView& out) const override {
    return reader_.Value(row, field, out);
  }

 private:
  RowReader reader_;
};

ResultDataSource::ResultDataSource(const ResultModel* table) : table_(table), reader_(std::make_unique<RowReader>()) {}

ResultDataSource::~ResultDataSource() = default;

QStringList ResultDataSource::FieldNames() const { return Fields(); }

// The table as it is now; a table that is gone has no rows.
const RowReader& ResultDataSource::Current() const {
  const ResultRows rows = table_ ? table_->rows() : ResultRows();
  if (!SameRows(rows)) reader_->Reset(rows);
  return *reader_;
}

bool ResultDataSource::SameRows(const ResultRows& rows) const { return reader_->Rows().SameAs(rows); }

qsizetype ResultDataSource::RowCount() const { return Current().Count(); }

QString ResultDataSource::Value(qsizetype row, int field) const { return Current().Text(row, field); }

bool ResultDataSource::Utf8Value(qsizetype row, int field, QByteArrayView& out) const {
  return Current().Value(row, field, out);
}

std::shared_ptr<const rpt::ReportDataSource> ResultDataSource::Snapshot() const {
  return std::make_shared<TableSnapshot>(table_ ? table_->rows() : ResultRows());
}

}  // namespace reports

void TF_Relat::ReportEnterRect(QString& text, const rpt::ReportObject& view) {
  // read at the moment the object is filled: the report shows what the window shows
  if (view.name == u"Memo14") text = Memo1Text();
  else if (view.name == u"Memo17") text = Label6Caption();
  else if (view.name == u"Memo18") text = Label7Caption();
  else if (view.name == u"Memo19") text = Label8Caption();
  else if (view.name == u"Memo21") text = Label5Caption();
}

void TF_Relat::B_RelatClick() {
  const QString folder = DiretorioApp();
  const QString templateFile = folder + QStringLiteral("Arquivos/Relato.lrf");
  const auto show = [&] {
    if (!Report) {
      Report = std::make_shared<rpt::Report>();
      DBDataSet = std::make_shared<reports::ResultDataSource>(BDS());
      Report->SetDataSource(QStringLiteral("DBDataSet"), DBDataSet.get());
      Report->SetEnterRect([this](QString& text, const rpt::ReportObject& view) { ReportEnterRect(text, view); });
    }
    Report->LoadFromFile(templateFile);
    const std::pair<const char*, QString> pictures[] = {
        {"Picture3", GraficopPath()},
        {"Picture2", GraficoPath()},
        {"Picture1", folder + QStringLiteral("Arquivos/rereVaru.png")},
    };
    for (const auto& [name, file] : pictures) {
      rpt::ReportObject* object = Report->FindObject(QString::fromLatin1(name));
      if (!object || object->kind != rpt::ObjectKind::Picture) {
        throw rpt::ReportError(QStringLiteral("O modelo de relatório \"%1\" não tem a figura %2")
                                   .arg(Report->Template().fileName, QString::fromLatin1(name)));
      }
      object->LoadPicture(file);
    }
    Report->ShowReport(this);  // prepares the report, pictures included: once
  };
  // any failure, no memory for a huge result included, is a message; the window stays
  QString failure;
  if (!rpt::Attempt(QStringLiteral("gerar o relatório com o modelo \"%1\"").arg(templateFile), &failure, show))
    ShowError(failure);
}
