#include "reports/survey_charts.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QPalette>
#include <QPieSeries>
#include <QPieSlice>
#include <QPixmap>
#include <QStackedBarSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "reports/window_font.h"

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

// Stacking of the decorations among the chart's own items: the shadows over
// the grid and under the bars, the marks over everything.
constexpr double kShadowZ = 3.5;
constexpr double kMarkZ = 10;
constexpr int kMarkPadX = 3, kMarkPadY = 1;

// The window's face, regular, 13 pixels.
QFont MarkFont() { return TahomaFont(13, false); }

// A chart lays itself out on a posted request: what is drawn or grabbed
// before that shows the scale of the last layout. Lay it out now, again while
// a layout asks for another (placing the marks may grow the scale), a few
// times at most.
void SettleLayout(QChart* chart) {
  for (int i = 0; i < 4; ++i) {
    QCoreApplication::sendPostedEvents(chart, QEvent::LayoutRequest);
    QGraphicsLayout* layout = chart->layout();
    if (!layout || layout->isActivated()) break;
    layout->activate();
  }
}

// The value axis counts ratings: a range from 0 to at least `top` in whole
// steps of 1, 2 or 5 times a power of ten, at most six of them.
void SetCountScale(QValueAxis* axis, double top) {
  constexpr int kMaxSteps = 6;
  double step = 1;
  for (double decade = 1; decade < 1e18; decade *= 10) {
    const double candidates[] = {decade, 2 * decade, 5 * decade};
    const double* fit = std::find_if(std::begin(candidates), std::end(candidates),
                                     [&](double s) { return std::ceil(top / s) <= kMaxSteps; });
    if (fit != std::end(candidates)) {
      step = *fit;
      break;
    }
  }
  const double steps = std::max(1.0, std::ceil(top / step));
  axis->setTickType(QValueAxis::TicksFixed);
  axis->setRange(0, steps * step);
  axis->setTickCount(int(steps) + 1);
  axis->setMinorTickCount(0);
}

// Qt has no caption colours; the inactive group's dark shade is what the
// desktop uses for unfocused window chrome.
QColor InactiveCaptionColor() { return QApplication::palette().color(QPalette::Inactive, QPalette::Dark); }

// Up to nine significant digits, in the chart's locale, without grouping.
QString MarkText(const QChart* chart, double value) {
  QLocale locale = chart->locale();
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(value, 'g', 9);
}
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
    : view_(view),
      chart_(new QChart),
      series_(new QStackedBarSeries),
      axisX_(new QBarCategoryAxis),
      axisY_(new QValueAxis) {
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
  // The scale's numbers in the user's locale ("2,5" in pt_BR), ungrouped like
  // the marks.
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  chart_->setLocale(locale);
  chart_->setLocalizeNumbers(true);
  series_->setName("Notas");
  series_->setBarWidth(0.6);
  // The values are shown in framed marks of our own: the series' labels
  // cannot have a frame.
  series_->setLabelsVisible(false);
  chart_->addSeries(series_);
  chart_->addAxis(axisX_, Qt::AlignBottom);
  chart_->addAxis(axisY_, Qt::AlignLeft);
  series_->attachAxis(axisX_);
  series_->attachAxis(axisY_);
  axisY_->setLinePenColor(Qt::red);
  axisX_->setLabelsColor(Qt::black);
  axisY_->setLabelsColor(Qt::black);
  axisY_->setLabelFormat("%.9g");
  SetCountScale(axisY_, 1);
  SetChart(view, chart_);
  view->setFrameShape(QFrame::NoFrame);
  // The axes' texts change their extent without telling the scene: only a
  // whole repaint leaves no old label or line behind.
  view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  connections_ = {QObject::connect(chart_, &QChart::plotAreaChanged, [this] { PlaceDecorations(); }),
                  QObject::connect(axisY_, &QValueAxis::rangeChanged, [this] { PlaceDecorations(); })};
}

BarChart::~BarChart() {
  // The chart belongs to the view and may outlive this object.
  for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
}

void BarChart::Show(const std::vector<ChartPoint>& points) {
  for (QGraphicsRectItem* item : shadows_) delete item;
  for (QGraphicsRectItem* item : frames_) delete item;  // and its text
  shadows_.clear();
  frames_.clear();
  texts_.clear();
  points_ = points;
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
    series_->append(set);
    top = std::max(top, points[i].y);

    auto* shadow = new QGraphicsRectItem(chart_);
    shadow->setPen(Qt::NoPen);
    shadow->setBrush(InactiveCaptionColor());
    shadow->setZValue(kShadowZ);
    shadows_.push_back(shadow);
    auto* frame = new QGraphicsRectItem(chart_);
    frame->setPen(QPen(Qt::red, 1));
    frame->setBrush(chart_->plotAreaBackgroundBrush());
    frame->setZValue(kMarkZ);
    frames_.push_back(frame);
    auto* text = new QGraphicsSimpleTextItem(MarkText(chart_, points[i].y), frame);
    text->setFont(MarkFont());
    text->setBrush(Qt::black);
    texts_.push_back(text);
  }
  // A blank chart has no scale to read; an axis left without categories
  // would go on drawing the labels and lines of its last ones.
  axisY_->setLabelsVisible(!points.empty());
  axisX_->setVisible(!points.empty());
  placing_ = true;  // one placement below, once the range is set
  SetCountScale(axisY_, top > 0 ? top : 1);
  placing_ = false;
  PlaceDecorations();
  SettleLayout(chart_);
  view_->viewport()->update();
}

void BarChart::PlaceDecorations() {
  if (placing_ || points_.empty()) return;
  placing_ = true;
  // A second pass only after the range grew; the range grows at most once.
  for (int pass = 0; pass < 2; ++pass) {
    const QRectF plot = chart_->plotArea();
    const double half = series_->barWidth() / 2;
    double tallest = 0, markHeight = 0;
    bool cutOff = false;
    for (std::size_t i = 0; i < points_.size(); ++i) {
      const double x = double(i), y = points_[i].y;
      const QRectF bar = QRectF(chart_->mapToPosition(QPointF(x - half, y), series_),
                                chart_->mapToPosition(QPointF(x + half, 0), series_))
                             .normalized();
      // On whole pixels: a fractional edge is filled differently when a part
      // of the view is repainted than when all of it is.
      const QRectF shadow = bar.translated(kShadowOffset, kShadowOffset).intersected(plot);
      shadows_[i]->setRect(QRectF(QPointF(std::round(shadow.left()), std::round(shadow.top())),
                                  QPointF(std::round(shadow.right()), std::round(shadow.bottom()))));
      const QRectF textRect = texts_[i]->boundingRect();
      const double w = std::ceil(textRect.width()) + 2 * kMarkPadX, h = std::ceil(textRect.height()) + 2 * kMarkPadY;
      const QRectF frame(std::round(bar.center().x() - w / 2), std::round(bar.top()) - kMarkGap - h, w, h);
      frames_[i]->setRect(frame);
      texts_[i]->setPos(frame.left() + kMarkPadX, frame.top() + kMarkPadY);
      tallest = std::max(tallest, y);
      markHeight = std::max(markHeight, h);
      cutOff = cutOff || frame.top() < plot.top();
    }
    // Room above the tallest bar for its mark: the bar may take only the plot
    // height less the mark's. Not yet laid out (no room): the plot area's
    // change brings us back.
    const double room = plot.height() - markHeight - kMarkGap - 2;
    if (pass > 0 || !cutOff || tallest <= 0 || room <= 0) break;
    SetCountScale(axisY_, tallest * plot.height() / room);
  }
  placing_ = false;
}

std::vector<BarMark> BarChart::Marks() const {
  std::vector<BarMark> out;
  for (std::size_t i = 0; i < frames_.size(); ++i) out.push_back({frames_[i]->rect(), texts_[i]->text()});
  return out;
}

std::vector<QRectF> BarChart::Shadows() const {
  std::vector<QRectF> out;
  for (const QGraphicsRectItem* item : shadows_) out.push_back(item->rect());
  return out;
}

PieChart::PieChart(QChartView* view) : view_(view), chart_(new QChart), series_(new QPieSeries) {
  const QPalette pal = QApplication::palette();
  chart_->legend()->hide();
  chart_->setLocalizeNumbers(true);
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
  view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
}

void PieChart::Show(const std::vector<ChartPoint>& points) {
  series_->clear();
  QFont small = QApplication::font();
  small.setPixelSize(8);
  small.setBold(false);
  // Slices of nothing would still draw their borders: a line from the centre.
  double total = 0;
  for (const ChartPoint& p : points) total += p.y;
  for (const ChartPoint& p : total > 0 ? points : std::vector<ChartPoint>{}) {
    auto* slice = series_->append(p.label, p.y);
    slice->setColor(p.color);
    slice->setBorderColor(Qt::black);
    slice->setLabelVisible(p.y > 0);
    slice->setLabelColor(Qt::black);
    slice->setLabelFont(small);
    slice->setLabelPosition(QPieSlice::LabelOutside);
    slice->setLabelArmLengthFactor(0.08);
  }
  SettleLayout(chart_);
  view_->viewport()->update();
}

void SaveChartPicture(QChartView* view, const QString& path) {
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath()))
    throw std::runtime_error("Não foi possível criar a pasta \"" + info.absolutePath().toStdString() + "\".");
  // What the window shows, once the layout has settled.
  if (view->chart()) SettleLayout(view->chart());
  const QImage image = view->grab().toImage();
  if (!image.save(path, "JPG", 100))
    throw std::runtime_error("Não foi possível gravar a imagem do gráfico \"" + path.toStdString() + "\".");
}

}  // namespace reports
