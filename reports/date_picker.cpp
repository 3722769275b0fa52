#include "reports/date_picker.h"

#include <QStringList>

DatePicker::DatePicker(QWidget* parent) : QDateEdit(parent) {
  // Unfinished input is fixed up (two-digit years widened, dates outside the
  // limits brought to the nearest one) rather than thrown away.
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

QString DatePicker::WidenYear(const QString& text) const {
  // The display format is day, month and year in the locale's order, joined by "/".
  const QStringList format = displayFormat().split(u'/');
  QStringList fields = text.split(u'/');
  if (format.size() != 3 || fields.size() != 3) return text;
  for (int i = 0; i < 3; ++i) {
    if (!format[i].startsWith(u'y')) continue;
    QString year = fields[i].trimmed();
    // A typed "00" is shown as "0000": there is no year 0, so it is the year 2000.
    if (year == u"0000") year = QStringLiteral("00");
    bool number = false;
    const int value = year.toInt(&number);
    if (year.size() != 2 || !number) return text;
    fields[i] = QString::number(FullYear(value));
  }
  return fields.join(u'/');
}

void DatePicker::fixup(QString& input) const {
  input = WidenYear(input);
  QDateEdit::fixup(input);
}
