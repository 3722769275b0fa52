// The preview window: shows a prepared report, drawing only the pages in view,
// with zoom, load, save, print, find, help and exit.
#pragma once

#include "report_engine.h"

#include <QAbstractScrollArea>
#include <QMainWindow>

class QLabel;
class QLineEdit;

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

  int CurrentPage() const;  // 0-based: the page at the middle of the view
  void ShowPage(int page);
  void ShowMatch(const TextMatch& match);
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
};

class ReportPreview : public QMainWindow {
  Q_OBJECT
 public:
  explicit ReportPreview(std::shared_ptr<const PreparedReport> report, QWidget* parent = nullptr);

  PageView* View() const { return view_; }
  // The work behind the buttons, without dialogs; false with the reason in `error`.
  bool SaveTo(const QString& fileName, QString* error);
  bool LoadFrom(const QString& fileName, QString* error);
  bool FindNext(const QString& text);  // false when the text is on no page
  static QString HelpText();

 private slots:
  void SaveClicked();
  void LoadClicked();
  void PrintClicked();
  void FindClicked();
  void HelpClicked();
  void UpdateStatus();

 private:
  PageView* view_;
  QLineEdit* findText_;
  QLabel* status_;
  QString lastFind_;
};

}  // namespace rpt
