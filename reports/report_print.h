// The printed report's data adapter: the result table's rows for the report
// engine's data band, one entry per row in the grid's order.
#pragma once

#include "report_engine.h"
#include "reports/result_model.h"

#include <memory>

namespace reports {

class TableSnapshots;

class ResultDataSource : public rpt::ReportDataSource {
 public:
  explicit ResultDataSource(const ResultModel* table);
  QStringList FieldNames() const override;  // Data, Hora, Opera, Nota, Qtd
  qsizetype RowCount() const override;
  QString Value(qsizetype row, int field) const override;
  bool Utf8Value(qsizetype row, int field, QByteArrayView& out) const override;
  // The rows as they are now. A snapshot reads the table itself until the
  // table is about to change (a search, the clear button); only then are the
  // rows copied, so preparing a large report copies nothing.
  std::shared_ptr<const rpt::ReportDataSource> Snapshot() const override;

 private:
  const ResultModel* table_;
  std::shared_ptr<TableSnapshots> snapshots_;
};

}  // namespace reports
