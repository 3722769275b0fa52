// "Gerar Relatório": the template filled with what the window shows, in the preview.
#include "reports/report_print.h"

#include "busy_cursor.h"
#include "report_engine.h"
#include "reports/tf_relat.h"

#include <new>
#include <vector>

namespace reports {

namespace {

QStringList Fields() {
  QStringList names;
  for (int c = 0; c < ResultRow::kFieldCount; ++c) names << QString::fromLatin1(ResultModel::FieldName(c));
  return names;
}

QString Text(const ResultRow& row, int field) {
  const std::string_view v = row.Value(field);
  return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

}  // namespace

// The table's rows as they were when a report was prepared.
class TableSnapshot : public rpt::ReportDataSource {
 public:
  explicit TableSnapshot(const ResultModel* table) : table_(table), rows_(table->rows().size()) {}
  QStringList FieldNames() const override { return Fields(); }
  qsizetype RowCount() const override { return qsizetype(rows_); }
  QString Value(qsizetype row, int field) const override {
    const ResultRow* r = Row(row);
    return r ? Text(*r, field) : QString();
  }
  bool Utf8Value(qsizetype row, int field, QByteArrayView& out) const override {
    const ResultRow* r = Row(row);
    if (!r) return false;
    const std::string_view v = r->Value(field);
    out = QByteArrayView(v.data(), qsizetype(v.size()));
    return true;
  }
  // The table is about to change: keep a copy of its rows.
  void Keep() {
    if (!table_) return;
    copy_.reserve(rows_);
    for (std::size_t i = 0; i < rows_; ++i) copy_.push_back(table_->rows()[i]);
    table_ = nullptr;
  }
  // The table is gone (its window closed): rows not filled by then stay empty.
  void Forget() {
    if (table_) rows_ = 0;
    table_ = nullptr;
  }

 private:
  const ResultRow* Row(qsizetype i) const {
    if (std::size_t(i) >= rows_) return nullptr;
    if (table_) return &table_->rows()[std::size_t(i)];
    return &copy_[std::size_t(i)];
  }

  const ResultModel* table_;
  std::size_t rows_;
  std::vector<ResultRow> copy_;
};

class TableSnapshots {
 public:
  std::shared_ptr<TableSnapshot> Take(const ResultModel* table) {
    std::erase_if(live_, [](const std::weak_ptr<TableSnapshot>& w) { return w.expired(); });
    auto s = std::make_shared<TableSnapshot>(table);
    live_.push_back(s);
    return s;
  }
  void KeepAll() { Each(&TableSnapshot::Keep); }
  void ForgetAll() { Each(&TableSnapshot::Forget); }

 private:
  void Each(void (TableSnapshot::*what)()) {
    for (const auto& w : live_)
      if (auto s = w.lock()) (s.get()->*what)();
    live_.clear();
  }
  std::vector<std::weak_ptr<TableSnapshot>> live_;
};

ResultDataSource::ResultDataSource(const ResultModel* table)
    : table_(table), snapshots_(std::make_shared<TableSnapshots>()) {
  // every way the table's rows change is announced before the change
  const auto keep = [s = snapshots_] { s->KeepAll(); };
  QObject::connect(table, &QAbstractItemModel::modelAboutToBeReset, table, keep);
  QObject::connect(table, &QAbstractItemModel::rowsAboutToBeInserted, table, keep);
  QObject::connect(table, &QAbstractItemModel::rowsAboutToBeRemoved, table, keep);
  QObject::connect(table, &QAbstractItemModel::layoutAboutToBeChanged, table, keep);
  QObject::connect(table, &QObject::destroyed, [s = snapshots_] { s->ForgetAll(); });
}

QStringList ResultDataSource::FieldNames() const { return Fields(); }

qsizetype ResultDataSource::RowCount() const { return qsizetype(table_->rows().size()); }

QString ResultDataSource::Value(qsizetype row, int field) const {
  return Text(table_->rows()[std::size_t(row)], field);
}

bool ResultDataSource::Utf8Value(qsizetype row, int field, QByteArrayView& out) const {
  const std::string_view v = table_->rows()[std::size_t(row)].Value(field);
  out = QByteArrayView(v.data(), qsizetype(v.size()));
  return true;
}

std::shared_ptr<const rpt::ReportDataSource> ResultDataSource::Snapshot() const {
  return snapshots_->Take(table_);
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
  QString failure;
  try {
    // the cursor is back before a message is shown
    rpt::BusyCursor busy;
    if (!Report) {
      Report = std::make_shared<rpt::Report>();
      DBDataSet = std::make_shared<reports::ResultDataSource>(BDS());
      Report->SetDataSource(QStringLiteral("DBDataSet"), DBDataSet.get());
      Report->SetEnterRect([this](QString& text, const rpt::ReportObject& view) { ReportEnterRect(text, view); });
    }
    Report->LoadFromFile(templateFile);
    Report->PrepareReport();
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
    Report->ShowReport(this);
  } catch (const rpt::ReportError& e) {
    failure = e.Message();
  } catch (const std::bad_alloc&) {  // e.g. a huge result: the window stays
    failure = QStringLiteral("Não há memória para gerar o relatório com o modelo \"%1\"").arg(templateFile);
  } catch (const std::exception& e) {
    failure = QStringLiteral("Falha inesperada ao gerar o relatório com o modelo \"%1\": %2")
                  .arg(templateFile, QString::fromLocal8Bit(e.what()));
  } catch (...) {
    failure = QStringLiteral("Falha inesperada ao gerar o relatório com o modelo \"%1\"").arg(templateFile);
  }
  if (!failure.isEmpty()) ShowError(failure);
}
