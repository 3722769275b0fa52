// Shared by the report tests: one QApplication for the whole binary, a small
// in-memory data source, and page text helpers.
#pragma once

#include "report_engine.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace rpt_test {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "report_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

class RowsSource : public rpt::ReportDataSource {
 public:
  RowsSource(QStringList fields, QList<QStringList> rows) : fields_(std::move(fields)), rows_(std::move(rows)) {}
  QStringList FieldNames() const override { return fields_; }
  qsizetype RowCount() const override { return rows_.size(); }
  QString Value(qsizetype row, int field) const override { return rows_.at(row).at(field); }

 private:
  QStringList fields_;
  QList<QStringList> rows_;
};

// Every text on a page, top down, joined by "|".
inline QString PageText(const rpt::PreparedReport& r, int page) {
  QStringList parts;
  r.ForEachItem(page, [&](qsizetype, int, const QRectF&, const rpt::ReportObject& o, const QString& text) {
    if (o.kind == rpt::ObjectKind::Text) parts << text;
  });
  return parts.join(u'|');
}

// The text of a PDF as pdftotext reads it (layout kept); fails the test when the tool is missing.
inline QString PdfText(const QString& pdf) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  EXPECT_TRUE(p.waitForFinished(60000)) << "pdftotext (poppler-utils) did not run";
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace rpt_test
