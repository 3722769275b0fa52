// The two charts of the report window: the bar chart of the four counts and
// the pie chart of the three shares, drawn from their point lists.
#pragma once

#include <QColor>
#include <QMetaObject>
#include <QRectF>
#include <QString>
#include <vector>

#include "reports/rating_statistics.h"

class QChartView;
class QChart;
class QStackedBarSeries;
class QPieSeries;
class QBarCategoryAxis;
class QValueAxis;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;

namespace reports {

struct ChartPoint {
  double x;
  double y;
  QString label;
  QColor color;
};

// The bar chart's points: M.INSAT, INSAT, SATIS, M.SATIS with their counts.
std::vector<ChartPoint> BarPoints(const RatingCounts& counts);
// The pie chart's points: Detratores, Neutros, Promotores with their shares.
std::vector<ChartPoint> PiePoints(const RatingStatistics& stats);

// A bar's value mark as drawn: its frame in chart coordinates and its text.
struct BarMark {
  QRectF frame;
  QString text;
};

// The bar chart: one bar set per point, stacked, so each bar has its own
// colour; a shadow behind and a framed value mark above each bar; no legend.
class BarChart {
 public:
  explicit BarChart(QChartView* view);
  ~BarChart();
  BarChart(const BarChart&) = delete;
  BarChart& operator=(const BarChart&) = delete;
  void Show(const std::vector<ChartPoint>& points);  // empty: blank chart
  QStackedBarSeries* BarSeries() const { return series_; }
  // One per bar, in the points' order.
  std::vector<BarMark> Marks() const;
  std::vector<QRectF> Shadows() const;

  static constexpr int kShadowOffset = 4;  // pixels right and down
  static constexpr int kMarkGap = 4;       // pixels between a mark and its bar

 private:
  // Puts marks and shadows where the bars are now; grows the value axis when
  // the tallest mark would leave the plot area.
  void PlaceDecorations();

  QChartView* view_;
  QChart* chart_;
  QStackedBarSeries* series_;
  QBarCategoryAxis* axisX_;
  QValueAxis* axisY_;
  std::vector<ChartPoint> points_;
  // Owned by the chart (child items), so they go with it.
  std::vector<QGraphicsRectItem*> shadows_, frames_;
  std::vector<QGraphicsSimpleTextItem*> texts_;
  std::vector<QMetaObject::Connection> connections_;
  bool placing_ = false;
};

class PieChart {
 public:
  explicit PieChart(QChartView* view);
  // Empty, or all shares 0: blank chart.
  void Show(const std::vector<ChartPoint>& points);
  QPieSeries* ChartPPieSeries1() const { return series_; }

 private:
  QChartView* view_;
  QChart* chart_;
  QPieSeries* series_;
};

// Lays the chart out, renders the view as shown and writes it as JPEG with quality 100, creating
// the folder when missing. Throws std::runtime_error naming the file.
void SaveChartPicture(QChartView* view, const QString& path);

}  // namespace reports
