#include "report_preview.h"

#include "report_file.h"
#include "report_render.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolBar>
#include <QWheelEvent>

#include <climits>
#include <cmath>
#include <cstdint>

namespace rpt {

namespace {
constexpr int kGap = 12;  // pixels around and between pages
constexpr double kMinZoom = 0.1, kMaxZoom = 8.0, kZoomStep = 1.25;
}  // namespace

PageView::PageView(QWidget* parent) : QAbstractScrollArea(parent) {
  viewport()->setBackgroundRole(QPalette::Dark);
  viewport()->setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
}

void PageView::SetReport(std::shared_ptr<const PreparedReport> report) {
  report_ = std::move(report);
  match_.reset();
  verticalScrollBar()->setValue(0);
  ApplyFit();
  UpdateScrollBars();
  viewport()->update();
  emit ViewChanged();
}

double PageView::PixelsPerMm() const { return logicalDpiX() / 25.4; }

QSizeF PageView::PageSize() const {
  if (!report_) return {};
  return QSizeF(report_->page.width, report_->page.height) * (PixelsPerMm() * zoom_);
}

double PageView::PageStep() const { return PageSize().height() + kGap; }

void PageView::SetZoom(double zoom) {
  zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
  if (!report_) {
    zoom_ = zoom;
    return;
  }
  // keep the same place of the report at the top of the view
  const double position = (verticalScrollBar()->value()) / std::max(1.0, PageStep());
  zoom_ = zoom;
  UpdateScrollBars();
  verticalScrollBar()->setValue(int(std::lround(position * PageStep())));
  viewport()->update();
  emit ViewChanged();
}

void PageView::ZoomIn() { fit_ = Fit::None; SetZoom(zoom_ * kZoomStep); }
void PageView::ZoomOut() { fit_ = Fit::None; SetZoom(zoom_ / kZoomStep); }
void PageView::FitWidth() { fit_ = Fit::Width; ApplyFit(); }
void PageView::FitPage() {
  const int page = CurrentPage();
  fit_ = Fit::Page;
  ApplyFit();
  ShowPage(page);
}

void PageView::ApplyFit() {
  if (!report_ || fit_ == Fit::None) return;
  const QSize area = viewport()->size();
  const double base = PixelsPerMm();
  const double byWidth = (area.width() - 2.0 * kGap) / (report_->page.width * base);
  const double byHeight = (area.height() - 2.0 * kGap) / (report_->page.height * base);
  SetZoom(fit_ == Fit::Width ? byWidth : std::min(byWidth, byHeight));
}

int PageView::CurrentPage() const {
  if (!report_ || report_->PageCount() == 0) return 0;
  const double middle = verticalScrollBar()->value() + viewport()->height() / 2.0;
  return std::clamp(int(middle / PageStep()), 0, report_->PageCount() - 1);
}

void PageView::ShowPage(int page) {
  if (!report_) return;
  verticalScrollBar()->setValue(int(std::lround(page * PageStep())));
}

void PageView::ShowMatch(const TextMatch& match) {
  match_ = match;
  const double scale = PixelsPerMm() * zoom_;
  const double top = kGap + match.page * PageStep() + match.rect.top() * scale;
  const double bottom = kGap + match.page * PageStep() + match.rect.bottom() * scale;
  QScrollBar* v = verticalScrollBar();
  if (top < v->value() || bottom > v->value() + viewport()->height())
    v->setValue(int(top - viewport()->height() / 3.0));
  const double left = match.rect.left() * scale;
  QScrollBar* h = horizontalScrollBar();
  if (h->maximum() > 0 && (left < h->value() || left > h->value() + viewport()->width() - kGap))
    h->setValue(int(left));
  viewport()->update();
  emit ViewChanged();
}

void PageView::UpdateScrollBars() {
  if (!report_) {
    verticalScrollBar()->setRange(0, 0);
    horizontalScrollBar()->setRange(0, 0);
    return;
  }
  const QSizeF page = PageSize();
  const double total = kGap + report_->PageCount() * PageStep();
  const QSize area = viewport()->size();
  verticalScrollBar()->setPageStep(area.height());
  verticalScrollBar()->setSingleStep(std::max(20, area.height() / 10));
  verticalScrollBar()->setRange(0, std::max(0, int(std::min(total - area.height(), 2.0e9))));
  horizontalScrollBar()->setPageStep(area.width());
  horizontalScrollBar()->setSingleStep(20);
  horizontalScrollBar()->setRange(0, std::max(0, int(page.width() + 2 * kGap - area.width())));
}

void PageView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  ApplyFit();
  UpdateScrollBars();
}

void PageView::scrollContentsBy(int, int) {
  viewport()->update();
  emit ViewChanged();
}

void PageView::wheelEvent(QWheelEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    event->angleDelta().y() > 0 ? ZoomIn() : ZoomOut();
    event->accept();
    return;
  }
  QAbstractScrollArea::wheelEvent(event);
}

void PageView::paintEvent(QPaintEvent* event) {
  if (!report_ || report_->PageCount() == 0) return;
  QPainter p(viewport());
  const QSizeF page = PageSize();
  const double step = PageStep();
  const double scroll = verticalScrollBar()->value();
  const double x = std::max<double>(kGap, (viewport()->width() - page.width()) / 2.0) - horizontalScrollBar()->value();
  const QRect area = event->rect();
  // only the pages that meet the area to repaint are drawn
  const int first = std::max(0, int((scroll + area.top() - kGap) / step));
  const int last = std::min(report_->PageCount() - 1, int((scroll + area.bottom()) / step));
  const double scale = PixelsPerMm() * zoom_;
  for (int i = first; i <= last; ++i) {
    const double top = kGap + i * step - scroll;
    const QRectF sheet(x, top, page.width(), page.height());
    if (!sheet.intersects(area)) continue;
    p.fillRect(sheet.translated(3, 3), QColor(0, 0, 0, 90));
    p.fillRect(sheet, Qt::white);
    p.save();
    p.setClipRect(sheet);
    p.translate(x, top);
    p.scale(scale, scale);
    DrawPage(p, *report_, i);
    if (match_ && match_->page == i) {
      p.setPen(QPen(QColor(255, 120, 0), 0.5));
      p.setBrush(QColor(255, 220, 0, 90));
      p.drawRect(match_->rect);
    }
    p.restore();
    ++pagesDrawn_;
  }
}

ReportPreview::ReportPreview(std::shared_ptr<const PreparedReport> report, QWidget* parent)
    : QMainWindow(parent), view_(new PageView(this)), findText_(new QLineEdit(this)), status_(new QLabel(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlag(Qt::Window);
  setWindowTitle(QStringLiteral("Visualização do relatório"));
  setCentralWidget(view_);
  resize(900, 700);

  QToolBar* bar = addToolBar(QStringLiteral("Relatório"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto action = [&](const QString& text, const QKeySequence& key, auto slot) {
    QAction* a = bar->addAction(text);
    a->setObjectName(text);
    if (!key.isEmpty()) a->setShortcut(key);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  action(QStringLiteral("Ampliar"), QKeySequence::ZoomIn, [this] { view_->ZoomIn(); });
  action(QStringLiteral("Reduzir"), QKeySequence::ZoomOut, [this] { view_->ZoomOut(); });
  action(QStringLiteral("Largura"), QKeySequence(), [this] { view_->FitWidth(); });
  action(QStringLiteral("Página inteira"), QKeySequence(), [this] { view_->FitPage(); });
  bar->addSeparator();
  action(QStringLiteral("Abrir"), QKeySequence::Open, &ReportPreview::LoadClicked);
  action(QStringLiteral("Salvar"), QKeySequence::Save, &ReportPreview::SaveClicked);
  action(QStringLiteral("Imprimir"), QKeySequence::Print, &ReportPreview::PrintClicked);
  bar->addSeparator();
  findText_->setPlaceholderText(QStringLiteral("Texto a localizar"));
  findText_->setMaximumWidth(180);
  bar->addWidget(findText_);
  connect(findText_, &QLineEdit::returnPressed, this, &ReportPreview::FindClicked);
  action(QStringLiteral("Localizar"), QKeySequence::FindNext, &ReportPreview::FindClicked);
  QAction* focusFind = new QAction(this);
  focusFind->setShortcut(QKeySequence::Find);
  connect(focusFind, &QAction::triggered, this, [this] { findText_->setFocus(); findText_->selectAll(); });
  addAction(focusFind);
  bar->addSeparator();
  action(QStringLiteral("Ajuda"), QKeySequence::HelpContents, &ReportPreview::HelpClicked);
  action(QStringLiteral("Sair"), QKeySequence(Qt::Key_Escape), &QWidget::close);

  statusBar()->addWidget(status_);
  connect(view_, &PageView::ViewChanged, this, &ReportPreview::UpdateStatus);
  view_->SetReport(std::move(report));
  UpdateStatus();
}

void ReportPreview::UpdateStatus() {
  const auto& r = view_->Report();
  const int pages = r ? r->PageCount() : 0;
  status_->setText(QStringLiteral("Página %1 de %2    Zoom %3%")
                       .arg(pages ? view_->CurrentPage() + 1 : 0)
                       .arg(pages)
                       .arg(qRound(view_->Zoom() * 100)));
}

bool ReportPreview::SaveTo(const QString& fileName, QString* error) {
  try {
    if (!view_->Report()) throw ReportError(QStringLiteral("Não há relatório para salvar"));
    SavePrepared(*view_->Report(), fileName);
    return true;
  } catch (const ReportError& e) {
    if (error) *error = e.Message();
    return false;
  }
}

bool ReportPreview::LoadFrom(const QString& fileName, QString* error) {
  try {
    view_->SetReport(LoadPrepared(fileName));
    return true;
  } catch (const ReportError& e) {
    if (error) *error = e.Message();
    return false;
  }
}

bool ReportPreview::FindNext(const QString& text) {
  const auto& r = view_->Report();
  if (!r) return false;
  // a new search starts from the page in view; "next" goes on after the last match
  std::optional<TextMatch> after = view_->Match();
  if (!after || after->page != view_->CurrentPage() || text != lastFind_) {
    after.reset();
    if (view_->CurrentPage() > 0) after = TextMatch{view_->CurrentPage() - 1, PTRDIFF_MAX, INT_MAX, {}};
  }
  lastFind_ = text;
  const auto found = r->Find(text, after);
  if (!found) return false;
  view_->ShowMatch(*found);
  return true;
}

void ReportPreview::SaveClicked() {
  QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Salvar relatório"), QString(),
                                              QStringLiteral("Relatório do QJV (*.%1)").arg(kPreparedSuffix));
  if (name.isEmpty()) return;
  if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".") + kPreparedSuffix;
  QString error;
  if (!SaveTo(name, &error)) QMessageBox::critical(this, windowTitle(), error);
}

void ReportPreview::LoadClicked() {
  const QString name = QFileDialog::getOpenFileName(
      this, QStringLiteral("Abrir relatório"), QString(),
      QStringLiteral("Relatório do QJV (*.%1);;Todos os arquivos (*)").arg(kPreparedSuffix));
  if (name.isEmpty()) return;
  QString error;
  if (!LoadFrom(name, &error)) QMessageBox::critical(this, windowTitle(), error);
}

void ReportPreview::PrintClicked() {
  const auto report = view_->Report();
  if (!report || report->PageCount() == 0) return;
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, this);
  dialog.setMinMax(1, report->PageCount());
  dialog.setOption(QAbstractPrintDialog::PrintPageRange);
  if (dialog.exec() != QDialog::Accepted) return;
  int from = 0, to = 0;
  if (printer.printRange() == QPrinter::PageRange) {
    from = printer.fromPage();
    to = printer.toPage();
  } else if (printer.printRange() == QPrinter::CurrentPage) {
    from = to = view_->CurrentPage() + 1;
  }
  try {
    PrintReport(*report, printer, from, to);
  } catch (const ReportError& e) {
    QMessageBox::critical(this, windowTitle(), e.Message());
  }
}

void ReportPreview::FindClicked() {
  const QString text = findText_->text();
  if (text.isEmpty()) {
    findText_->setFocus();
    return;
  }
  if (!FindNext(text))
    QMessageBox::information(this, windowTitle(), QStringLiteral("O texto \"%1\" não foi encontrado.").arg(text));
}

QString ReportPreview::HelpText() {
  return QStringLiteral(
      "Ampliar e Reduzir mudam o tamanho das páginas na tela (também Ctrl e a roda do mouse).\n"
      "Largura mostra a página na largura da janela; Página inteira mostra uma página toda.\n"
      "Abrir mostra um relatório salvo antes; Salvar grava este relatório para abrir depois.\n"
      "Imprimir envia o relatório a uma impressora ou o grava em PDF (escolha na lista de impressoras a "
      "saída em arquivo PDF).\n"
      "Para localizar, digite o texto e clique em Localizar (ou Enter, F3): cada clique mostra a "
      "ocorrência seguinte, marcada em amarelo.\n"
      "Sair fecha esta janela.");
}

void ReportPreview::HelpClicked() { QMessageBox::information(this, QStringLiteral("Ajuda"), HelpText()); }

}  // namespace rpt
