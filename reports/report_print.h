// The printed report's data adapter: the result table's rows for the report
// engine's data band, one entry per row in the grid's order.
#pragma once

#include "report_engine.h"
#include "reports/result_model.h"

#include <QPointer>
#include <memory>

namespace reports {

class RowReader;

class ResultDataSource : public rpt::ReportDataSource {
 public:
  explicit ResultDataSource(const ResultModel* table);
  ~ResultDataSource() override;
  QStringList FieldNames() const override;  // Data, Hora, Opera, Nota, Qtd
  qsizetype RowCount() const override;
  QString Value(qsizetype row, int field) const override;
  bool Utf8Value(qsizetype row, int field, QByteArrayView& out) const override;
  // The rows as they are now: it shares the table's kept rows, which no later
  // search or clear changes, so preparing a large report copies nothing.
  std::shared_ptr<const rpt::ReportDataSource> Snapshot() const override;

 private:
  const RowReader& Current() const;
  bool SameRows(const ResultRows& rows) const;

  QPointer<const ResultModel> table_;  // null once the table is gone
  std::unique_ptr<RowReader> reader_;
};

}  // namespace reports
