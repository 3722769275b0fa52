// The two charts of the report window: the bar chart of the four counts and
// the pie chart of the three shares, drawn from their point lists.
#pragma once

#include <QColor>
#include <QString>
#include <vector>

#include "reports/rating_statistics.h"

class QChartView;
class QChart;
class QStackedBarSeries;
class QPieSeries;
class QBarCategoryAxis;
class QValueAxis;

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

// The bar chart: one bar set per point, stacked, so each bar has its own
// colour; no legend.
class BarChart {
 public:
  explicit BarChart(QChartView* view);
  void Show(const std::vector<ChartPoint>& points);  // empty: blank chart
  QStackedBarSeries* BarSeries() const { return series_; }

 private:
  QChart* chart_;
  QStackedBarSeries* series_;
  QBarCategoryAxis* axisX_;
  QValueAxis* axisY_;
};

class PieChart {
 public:
  explicit PieChart(QChartView* view);
  void Show(const std::vector<ChartPoint>& points);  // empty: blank chart
  QPieSeries* ChartPPieSeries1() const { return series_; }

 private:
  QChart* chart_;
  QPieSeries* series_;
};

// Renders the view as shown and writes it as JPEG with quality 100, creating
// the folder when missing. Throws std::runtime_error naming the file.
void SaveChartPicture(QChartView* view, const QString& path);

}  // namespace reports
