// Shared by the report tests: one QApplication for the whole binary, a small
// in-memory data source, page text helpers and whole-file reads and writes.
#pragma once

#include "report_engine.h"
#include "testing/test_files.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Texts in test failures read as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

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

// The whole file; empty when it cannot be read.
inline QByteArray ReadBytes(const QString& path) {
  return QByteArray::fromStdString(qjv_testing::ReadFile(path.toStdString()));
}

// Replaces the file's contents; throws when it cannot be written.
inline void WriteBytes(const QString& path, const QByteArray& bytes) {
  qjv_testing::WriteFile(path.toStdString(), bytes.toStdString());
}

// The text of a PDF as pdftotext reads it (layout kept); fails the test when the tool is missing.
inline QString PdfText(const QString& pdf) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  EXPECT_TRUE(p.waitForFinished(60000)) << "pdftotext (poppler-utils) did not run";
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// One page of a PDF as pdftotext reads it (1-based).
inline QString PdfPageText(const QString& pdf, int page) {
  QProcess p;
  const QString n = QString::number(page);
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-f"), n, QStringLiteral("-l"), n, QStringLiteral("-layout"), pdf,
                                        QStringLiteral("-")});
  EXPECT_TRUE(p.waitForFinished(60000)) << "pdftotext (poppler-utils) did not run";
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// A field of pdfinfo's report ("Title", "Pages"), trimmed; empty when absent.
inline QString PdfInfo(const QString& pdf, const QString& field) {
  QProcess p;
  p.start(QStringLiteral("pdfinfo"), {pdf});
  EXPECT_TRUE(p.waitForFinished(60000)) << "pdfinfo (poppler-utils) did not run";
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n'))
    if (line.startsWith(field + u':')) return line.mid(field.size() + 1).trimmed();
  return {};
}

// Every entry of a folder, hidden ones included (a temporary file left behind shows here).
inline QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Watches a print's progress dialog over `window` from a timer. The timer
// fires only while the print turns the event loop, so what it sees is what a
// user sees; with `cancelAt` >= 0 it clicks Cancelar once that many pages are
// printed.
class PrintWatcher {
 public:
  explicit PrintWatcher(QWidget* window, int cancelAt = -1) : window_(window), cancelAt_(cancelAt) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }

  bool shownModal = true;        // visible and window-modal every time
  bool busyCursor = false;       // a wait cursor seen while the dialog was up
  int value = -1, maximum = -1;  // as last seen (before the cancel)
  QStringList labels;            // each label seen, in order
  bool clicked = false;
  std::function<void(const QProgressDialog&)> onLook;  // more checks of the test's own

 private:
  void Look() {
    auto* dialog = window_->findChild<QProgressDialog*>(QStringLiteral("ProgressoImpressao"));
    if (!dialog || clicked) return;  // after the cancel only its result counts
    shownModal = shownModal && dialog->isVisible() && dialog->windowModality() == Qt::WindowModal;
    busyCursor = busyCursor || QApplication::overrideCursor() != nullptr;
    value = dialog->value();
    maximum = dialog->maximum();
    if (labels.isEmpty() || labels.back() != dialog->labelText()) labels << dialog->labelText();
    if (onLook) onLook(*dialog);
    if (cancelAt_ >= 0 && !clicked && value >= cancelAt_) {
      for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == u"Cancelar" && b->isVisible()) {
          clicked = true;
          QTest::mouseClick(b, Qt::LeftButton);
          break;
        }
    }
  }

  QWidget* window_;
  int cancelAt_;
  QTimer timer_;
};

// A FIFO in a test folder, and a guard that keeps code blocked on it from
// hanging the test: after a few seconds it opens the FIFO's other ends, so a
// blocked reader sees the end of the file and a blocked writer's bytes are
// drained; Rescued() then tells the test that something waited on the FIFO.
class Fifo {
 public:
  explicit Fifo(const QString& path) : path_(path.toLocal8Bit()) {
    made_ = ::mkfifo(path_.constData(), 0600) == 0;
    guard_ = std::thread([this] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      std::unique_lock lock(mutex_);
      int drain = -1;
      while (!done_) {
        if (drain < 0 && std::chrono::steady_clock::now() >= until) {
          const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) {  // only when a reader waits
            ::close(fd);
            rescued_ = true;
          }
          drain = ::open(path_.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
        if (drain >= 0) {
          char buffer[65536];
          const ssize_t n = ::read(drain, buffer, sizeof buffer);
          if (n > 0 || (n < 0 && errno == EAGAIN)) rescued_ = true;  // a writer is there
        }
        wake_.wait_for(lock, std::chrono::milliseconds(drain >= 0 ? 1 : 100));
      }
      if (drain >= 0) ::close(drain);
    });
  }
  ~Fifo() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    guard_.join();
    ::unlink(path_.constData());
  }
  bool Made() const { return made_; }
  bool Rescued() {
    std::lock_guard lock(mutex_);
    return rescued_;
  }

 private:
  QByteArray path_;
  bool made_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool rescued_ = false;
  std::thread guard_;
};

}  // namespace rpt_test
