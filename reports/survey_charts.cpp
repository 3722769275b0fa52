#include "reports/survey_charts.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPalette>
#include <QPieSeries>
#include <QPieSlice>
#include <QPixmap>
#include <QStackedBarSeries>
#include <QValueAxis>
#include <stdexcept>

namespace reports {

namespace {

// A view hands back the chart it held without deleting it (the one a view
// makes for itself included): delete it here.
void SetChart(QChartView* view, QChart* chart) {
  QChart* old = view->chart();
  view->setChart(chart);
  if (old != chart) delete old;
}

const QColor kRed(255, 0, 0), kYellow(255, 255, 0), kBlue(0, 0, 255), kLime(0, 255, 0);
}

std::vector<ChartPoint> BarPoints(const RatingCounts& c) {
  return {{1, double(c.muitoInsatisfeito), "M.INSAT", kRed},
          {2, double(c.insatisfeito), "INSAT", kYellow},
          {3, double(c.satisfeito), "SATIS", kBlue},
          {4, double(c.muitoSatisfeito), "M.SATIS", kLime}};
}

std::vector<ChartPoint> PiePoints(const RatingStatistics& s) {
  return {{1, double(s.detratores) / 10000.0, "Detratores", kRed},
          {2, double(s.satisfeito) / 10000.0, "Neutros", kYellow},
          {3, double(s.muitoSatisfeito) / 10000.0, "Promotores", kLime}};
}

BarChart::BarChart(QChartView* view)
    : chart_(new QChart), series_(new QStackedBarSeries), axisX_(new QBarCategoryAxis), axisY_(new QValueAxis) {
  const QPalette pal = QApplication::palette();
  chart_->setTitle(QString::fromUtf8("Pesquisa de Satisfação"));
  chart_->setTitleBrush(Qt::black);
  // The tooltip pair's background: the title and the axis texts stay readable
  // in black (on the tooltip text colour, black on most desktops, they vanish).
  chart_->setBackgroundBrush(pal.color(QPalette::ToolTipBase));
  chart_->setBackgroundRoundness(0);
  chart_->setPlotAreaBackgroundBrush(pal.color(QPalette::HighlightedText));
  chart_->setPlotAreaBackgroundVisible(true);
  chart_->legend()->hide();
  chart_->setAnimationOptions(QChart::NoAnimation);
  series_->setName("Notas");
  series_->setBarWidth(0.6);
  series_->setLabelsVisible(true);
  series_->setLabelsPosition(QAbstractBarSeries::LabelsCenter);
  series_->setLabelsFormat("@value");
  series_->setLabelsPrecision(9);  // up to nine significant digits
  chart_->addSeries(series_);
  chart_->addAxis(axisX_, Qt::AlignBottom);
  chart_->addAxis(axisY_, Qt::AlignLeft);
  series_->attachAxis(axisX_);
  series_->attachAxis(axisY_);
  axisY_->setLinePenColor(Qt::red);
  axisX_->setLabelsColor(Qt::black);
  axisY_->setLabelsColor(Qt::black);
  axisY_->setLabelFormat("%.9g");
  axisY_->setRange(0, 1);
  SetChart(view, chart_);
  view->setFrameShape(QFrame::NoFrame);
}

void BarChart::Show(const std::vector<ChartPoint>& points) {
  series_->clear();
  axisX_->clear();
  double top = 0;
  QStringList labels;
  for (const ChartPoint& p : points) labels << p.label;
  axisX_->append(labels);
  for (std::size_t i = 0; i < points.size(); ++i) {
    // One set per bar: its own colour, a value only in its own category.
    auto* set = new QBarSet(points[i].label);
    for (std::size_t j = 0; j < points.size(); ++j) *set << (i == j ? points[i].y : 0.0);
    set->setColor(points[i].color);
    set->setBorderColor(points[i].color.darker(130));
    set->setLabelColor(Qt::black);
    series_->append(set);
    top = std::max(top, points[i].y);
  }
  axisY_->setRange(0, top > 0 ? top : 1);
  if (top > 0) axisY_->applyNiceNumbers();
}

PieChart::PieChart(QChartView* view) : chart_(new QChart), series_(new QPieSeries) {
  const QPalette pal = QApplication::palette();
  chart_->legend()->hide();
  chart_->setTitle({});
  chart_->setBackgroundBrush(pal.color(QPalette::Midlight));
  chart_->setPlotAreaBackgroundBrush(pal.color(QPalette::Inactive, QPalette::Window));
  chart_->setPlotAreaBackgroundVisible(true);
  chart_->setBackgroundRoundness(0);
  chart_->setBackgroundPen(Qt::NoPen);
  chart_->setPlotAreaBackgroundPen(Qt::NoPen);
  chart_->setMargins(QMargins(0, 0, 0, 0));
  chart_->setAnimationOptions(QChart::NoAnimation);
  series_->setPieSize(0.5);
  chart_->addSeries(series_);
  SetChart(view, chart_);
  view->setFrameShape(QFrame::NoFrame);
  view->setRenderHint(QPainter::Antialiasing);
}

void PieChart::Show(const std::vector<ChartPoint>& points) {
  series_->clear();
  QFont small = QApplication::font();
  small.setPixelSize(8);
  small.setBold(false);
  for (const ChartPoint& p : points) {
    auto* slice = series_->append(p.label, p.y);
    slice->setColor(p.color);
    slice->setBorderColor(Qt::black);
    slice->setLabelVisible(p.y > 0);
    slice->setLabelColor(Qt::black);
    slice->setLabelFont(small);
    slice->setLabelPosition(QPieSlice::LabelOutside);
    slice->setLabelArmLengthFactor(0.08);
  }
}

void SaveChartPicture(QChartView* view, const QString& path) {
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath()))
    throw std::runtime_error("Cannot create the folder \"" + info.absolutePath().toStdString() + "\".");
  const QImage image = view->grab().toImage();
  if (!image.save(path, "JPG", 100))
    throw std::runtime_error("Cannot write the chart picture \"" + path.toStdString() + "\".");
}

}  // namespace reports
