/*
 * Keeps the last search's rows and shows them as a flat, read-only table. SetRows swaps the rows
 * inside a model reset so that attached views re-read everything, and Close empties the table the
 * same way. Each shown value is built on demand from its row's bytes as UTF-8, and titles come
 * from static per-column tables.
 */
#include "reports/result_model.h"

#include <climits>

namespace reports {

namespace {
// Indexed by column, 0 to kFieldCount-1; the three tables must keep the same order and length.
constexpr const char* kFieldNames[] = {"Data", "Hora", "Opera", "Nota", "Qtd"};
constexpr const char* kTitles[] = {"Data", "Hora", "Operador", "Nota", "Qtd"};
constexpr int kWidths[] = {10, 5, 10, 14, 2};
}  // namespace

ResultModel::ResultModel(QObject* parent) : QAbstractTableModel(parent) {}

const char* ResultModel::FieldName(int column) { return kFieldNames[column]; }
QString ResultModel::Title(int column) { return QString::fromUtf8(kTitles[column]); }
int ResultModel::WidthInChars(int column) { return kWidths[column]; }

void ResultModel::SetRows(ResultRows rows) {
  // Views drop their indexes before the rows change under them.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void ResultModel::Close() { SetRows({}); }

QString ResultModel::Text(int row, int column) const {
  // The value view points into this row, so the row must live until the text is built.
  const ResultRow shown = rows_[static_cast<std::size_t>(row)];
  const std::string_view v = shown.Value(column);
  return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

int ResultModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // Qt rows are int, so a larger result shows only its first INT_MAX rows.
  return rows_.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(rows_.size());
}

int ResultModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ResultRow::kFieldCount;
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  return Text(index.row(), index.column());
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal && section >= 0 && section < ResultRow::kFieldCount) return Title(section);
  return {};
}

Qt::ItemFlags ResultModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace reports
