// The preview window: shows a prepared report, drawing only the pages in view,
// with zoom, page navigation, load, save, print, find, help and exit.
#pragma once

#include "report_engine.h"

#include <QAbstractScrollArea>
#include <QMainWindow>

#include <chrono>
#include <functional>

class QLabel;
class QLineEdit;
class QPrinter;
class QSpinBox;
class QToolBar;

namespace rpt {

class PageView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  enum class Fit { None, Width, Page };

  explicit PageView(QWidget* parent = nullptr);
  void SetReport(std::shared_ptr<const PreparedReport> report);
  const std::shared_ptr<const PreparedReport>& Report() const { return report_; }

  double Zoom() const { return zoom_; }  // 1.0 = the paper's real size
  void SetZoom(double zoom);
  void ZoomIn();
  void ZoomOut();
  void FitWidth();
  void FitPage();

  // 0-based: the page last shown by ShowPage while the view has not moved
  // since, else the page at the middle of the view.
  int CurrentPage() const;
  void ShowPage(int page);  // its top at the top of the view, as far as the view scrolls
  void FirstPage();
  void PreviousPage();
  void NextPage();
  void LastPage();
  void ShowMatch(const TextMatch& match);
  void ClearMatch();  // the view stays where it is
  const std::optional<TextMatch>& Match() const { return match_; }

  // Pages drawn since the view was created (shows that only pages in view are drawn).
  qint64 PagesDrawn() const { return pagesDrawn_; }

 signals:
  void ViewChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;  // Home, End, Page Up, Page Down move by pages

 private:
  double PixelsPerMm() const;
  QSizeF PageSize() const;   // pixels at the current zoom
  double PageStep() const;   // page height plus gap
  void UpdateScrollBars();
  void ApplyFit();

  std::shared_ptr<const PreparedReport> report_;
  double zoom_ = 1.0;
  Fit fit_ = Fit::None;
  std::optional<TextMatch> match_;
  qint64 pagesDrawn_ = 0;
  struct Shown {
    int page;
    int scroll;
    double step;
  };
  std::optional<Shown> shown_;  // what ShowPage left, to tell a page the view cannot scroll to the top
};

class ReportPreview : public QMainWindow {
  Q_OBJECT
 public:
  explicit ReportPreview(std::shared_ptr<const PreparedReport> report, QWidget* parent = nullptr);

  PageView* View() const { return view_; }
  // The work behind the buttons, without their file dialogs; false with the
  // reason in `error`, which names the file. No exception leaves them; all
  // but printing (which shows its own progress) show the busy cursor.
  bool SaveTo(const QString& fileName, QString* error);
  bool LoadFrom(const QString& fileName, QString* error);
  // Prints pages from..to (1-based, 0: first or last) under a window-modal
  // "page N of M" dialog whose Cancelar stops the print at the next page.
  // Printed: every page; Cancelled: `message` says what the cancel left;
  // Failed: `message` names the file or printer.
  enum class PrintResult { Printed, Cancelled, Failed };
  PrintResult PrintTo(QPrinter& printer, int from, int to, QString* message);
  // The dialog is redrawn, and the event loop turned, at the first and last
  // page and otherwise at most once an interval (each redraw waits on the
  // display server); Cancelar is still read after every page. Tests give
  // their own interval (0: every page) and clock.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void SetProgressPace(std::chrono::milliseconds interval, Clock clock = std::chrono::steady_clock::now);
  // False when the text is on no page, or (with the reason in `error`) when the search failed.
  bool FindNext(const QString& text, QString* error = nullptr);
  static QString HelpText();

 protected:
  // The dialogs, replaceable where no one can answer them.
  virtual QString ChooseFileToOpen();
  virtual QString ChooseFileToSave();
  virtual bool ChoosePrinter(QPrinter& printer, int& from, int& to);
  virtual void ShowMessage(bool error, const QString& text);

 public slots:
  void SaveClicked();
  void LoadClicked();
  void PrintClicked();
  void FindClicked();
  void HelpClicked();

 private slots:
  void UpdateStatus();
  void PageBoxChanged(int value);

 private:
  void KeepToolBarWhole();

 private:
  PageView* view_;
  QLineEdit* findText_;
  QSpinBox* pageBox_;
  QLabel* pageCount_;
  QLabel* status_;
  QToolBar* bar_ = nullptr;
  QString lastFind_;
  bool updatingBox_ = false;
  std::chrono::milliseconds progressInterval_{50};
  Clock clock_ = std::chrono::steady_clock::now;
};

}  // namespace rpt
