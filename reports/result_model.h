// The result table BDS: the kept rows of the last search, shown read-only by
// the grid; a value is deciphered when it is shown.
#pragma once

#include <QAbstractTableModel>

#include "reports/record_search.h"

namespace reports {

class ResultModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ResultModel(QObject* parent = nullptr);

  // The field names, the grid's titles and the column widths in characters.
  static const char* FieldName(int column);
  static QString Title(int column);
  static int WidthInChars(int column);

  // Replaces the rows (a search) or empties the table (closed).
  void SetRows(ResultRows rows);
  void Close();

  const ResultRows& rows() const { return rows_; }
  // The text of one value as the table holds it (cut to its field's size).
  QString Text(int row, int column) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  ResultRows rows_;
};

}  // namespace reports
