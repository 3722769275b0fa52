// The report window's date pickers: a QDateEdit in which a year typed with two
// digits means one from 1941 to 2040 (41 is 1941, 40 is 2040).
#pragma once

#include <QDateEdit>
#include <QString>

class DatePicker : public QDateEdit {
  Q_OBJECT

 public:
  explicit DatePicker(QWidget* parent = nullptr);

  // The four-digit year of a year typed with two digits.
  static int FullYear(int twoDigits) { return twoDigits <= 40 ? 2000 + twoDigits : 1900 + twoDigits; }

  // `text` in the picker's display format with a two-digit year widened to
  // four digits; any other text unchanged.
  QString WidenYear(const QString& text) const;

 protected:
  void fixup(QString& input) const override;
};
