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
  // A copy of the table's rows (fixed-size rows: one block copy).
  std::shared_ptr<const rpt::ReportDataSource> Snapshot() const override;

 private:
  const std::deque<ResultRow>& Rows() const { return copy_ ? *copy_ : table_->rows(); }

  const ResultModel* table_ = nullptr;
  std::shared_ptr<const std::deque<ResultRow>> copy_;
};

}  // namespace reports
