// The printed report's data adapter: the result table's rows for the report
// engine's data band, one entry per row in the grid's order.
#pragma once

#include "report_engine.h"
#include "reports/result_model.h"

namespace reports {

class ResultDataSource : public rpt::ReportDataSource {
 public:
  explicit ResultDataSource(const ResultModel* table) : table_(table) {}
  QStringList FieldNames() const override;  // Data, Hora, Opera, Nota, Qtd
  qsizetype RowCount() const override;
  QString Value(qsizetype row, int field) const override;
  bool Utf8Value(qsizetype row, int field, QByteArrayView& out) const override;

 private:
  const ResultModel* table_;
};

}  // namespace reports
