// "Gerar Relatório": the template filled with what the window shows, in the preview.
#include "reports/report_print.h"

#include "report_engine.h"
#include "reports/tf_relat.h"
#include "ui_tf_relat.h"

namespace reports {

QStringList ResultDataSource::FieldNames() const {
  QStringList names;
  for (int c = 0; c < ResultRow::kFieldCount; ++c) names << QString::fromLatin1(ResultModel::FieldName(c));
  return names;
}

qsizetype ResultDataSource::RowCount() const { return qsizetype(Size()); }

QString ResultDataSource::Value(qsizetype row, int field) const {
  const std::string_view v = Row(row).Value(field);
  return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

bool ResultDataSource::Utf8Value(qsizetype row, int field, QByteArrayView& out) const {
  const std::string_view v = Row(row).Value(field);
  out = QByteArrayView(v.data(), qsizetype(v.size()));
  return true;
}

std::shared_ptr<const rpt::ReportDataSource> ResultDataSource::Snapshot() const {
  auto copy = std::make_shared<ResultDataSource>(nullptr);
  auto rows = std::make_shared<std::vector<ResultRow>>();
  rows->reserve(Size());
  for (qsizetype i = 0; i < qsizetype(Size()); ++i) rows->push_back(Row(i));
  copy->copy_ = std::move(rows);
  return copy;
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
  if (!Report) {
    Report = std::make_shared<rpt::Report>();
    DBDataSet = std::make_shared<reports::ResultDataSource>(BDS());
    Report->SetDataSource(QStringLiteral("DBDataSet"), DBDataSet.get());
    Report->SetEnterRect([this](QString& text, const rpt::ReportObject& view) { ReportEnterRect(text, view); });
  }
  const QString folder = DiretorioApp();
  try {
    Report->LoadFromFile(folder + QStringLiteral("Arquivos/Relato.lrf"));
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
    ShowError(e.Message());
  }
}
