// The printed report's data adapter: the result table's rows for the report
// engine's data band, one entry per row in the grid's order.
#pragma once

#include "report_engine.h"
#include "reports/result_model.h"

#include <memory>
#include <vector>

namespace reports {

class ResultDataSource : public rpt::ReportDataSource {
 public:
  explicit ResultDataSource(const ResultModel* table) : table_(table) {}
  QStringList FieldNames() const override;  // Data, Hora, Opera, Nota, Qtd
  qsizetype RowCount() const override;
  QString Value(qsizetype row, int field) const override;
  bool Utf8Value(qsizetype row, int field, QByteArrayView& out) const override;
  // A copy of the table's rows in grid order (fixed-size rows, one allocation).
  std::shared_ptr<const rpt::ReportDataSource> Snapshot() const override;

 private:
  std::size_t Size() const { return copy_ ? copy_->size() : table_->rows().size(); }
  const ResultRow& Row(qsizetype i) const {
    return copy_ ? (*copy_)[std::size_t(i)] : table_->rows()[std::size_t(i)];
  }

  const ResultModel* table_ = nullptr;
  std::shared_ptr<const std::vector<ResultRow>> copy_;
};

}  // namespace reports
