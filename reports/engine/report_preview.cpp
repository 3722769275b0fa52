/*
 * Shows a prepared report as pages stacked vertically in a scroll area and wraps them in a main
 * window with zoom, page navigation, open, save, print and find. PageView measures everything in
 * pixels from the vertical scroll value: page i starts at kGap + i × PageStep, and zoom and fit
 * mode set the scale from millimetres. shown_ remembers the page last asked for, as long as the
 * scroll value and step it recorded still hold, because the final pages may not scroll to the top.
 * ReportPreview wires toolbar actions to the view and listens to ViewChanged to refresh its status
 * and page box. Each button runs inside Guarded.
 */
#include "report_preview.h"

#include "busy_cursor.h"
#include "print_dialog.h"
#include "report_file.h"
#include "report_render.h"
#include "screen/screen_fit.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QProgressDialog>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QWheelEvent>

#include <climits>
#include <cmath>
#include <cstdint>

namespace rpt {

namespace {
// Also the distance between the top of the content and the first page, so the pages sit at kGap +
// i × PageStep.
constexpr int kGap = 12;  // pixels around and between pages
// Each ZoomIn multiplies the zoom by 1.25 and each ZoomOut divides by it, always within 10% to
// 800%.
constexpr double kMinZoom = 0.1, kMaxZoom = 8.0, kZoomStep = 1.25;

// The buttons' slots run their work through here: a dialog or message that
// fails must not take the program down (the work itself reports its failures).
template <class Work>
void Guarded(Work&& work) noexcept {
  // Every exception is swallowed so that nothing thrown in a slot unwinds into Qt's event loop.
  try {
    work();
  } catch (...) {
  }
}

}  // namespace

PageView::PageView(QWidget* parent) : QAbstractScrollArea(parent) {
  viewport()->setBackgroundRole(QPalette::Dark);
  viewport()->setAutoFillBackground(true);
  // Strong focus lets the page view receive the Home, End, Page Up and Page Down keys that
  // keyPressEvent handles.
  setFocusPolicy(Qt::StrongFocus);
}

void PageView::SetReport(std::shared_ptr<const PreparedReport> report) {
  // The match and the remembered page both refer to the previous report, so both are dropped along
  // with it.
  report_ = std::move(report);
  match_.reset();
  shown_.reset();
  verticalScrollBar()->setValue(0);
  // A fit mode still in force recomputes the zoom for the new report's page size before the scroll
  // ranges are set.
  ApplyFit();
  UpdateScrollBars();
  viewport()->update();
  emit ViewChanged();
}

// Example: at 96 logical dpi, one millimetre is about 3.78 pixels.
double PageView::PixelsPerMm() const { return logicalDpiX() / 25.4; }

QSizeF PageView::PageSize() const {
  if (!report_) return {};
  // Example: a 210 × 297 mm page at 96 dpi and zoom 1 is about 794 × 1123 pixels.
  return QSizeF(report_->page.width, report_->page.height) * (PixelsPerMm() * zoom_);
}

// Vertical distance from the top of one page to the top of the next.
double PageView::PageStep() const { return PageSize().height() + kGap; }

void PageView::SetZoom(double zoom) {
  // Without a report there is nothing to keep in view, so only the clamped value is stored.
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

// Manual zoom turns the fit mode off, so later resizes no longer override the chosen zoom.
void PageView::ZoomIn() { fit_ = Fit::None; SetZoom(zoom_ * kZoomStep); }
void PageView::ZoomOut() { fit_ = Fit::None; SetZoom(zoom_ / kZoomStep); }
void PageView::FitWidth() { fit_ = Fit::Width; ApplyFit(); }
void PageView::FitPage() {
  // The page is read before ApplyFit changes the zoom, because CurrentPage depends on the current
  // step.
  const int page = CurrentPage();
  fit_ = Fit::Page;
  ApplyFit();
  ShowPage(page);
}

void PageView::ApplyFit() {
  if (!report_ || fit_ == Fit::None) return;
  const QSize area = viewport()->size();
  const double base = PixelsPerMm();
  // Example: an 800-pixel-wide viewport and a 210 mm page at 3.78 px/mm give (800 − 24) / 794,
  // about 0.98.
  const double byWidth = (area.width() - 2.0 * kGap) / (report_->page.width * base);
  const double byHeight = (area.height() - 2.0 * kGap) / (report_->page.height * base);
  SetZoom(fit_ == Fit::Width ? byWidth : std::min(byWidth, byHeight));
}

int PageView::CurrentPage() const {
  if (!report_ || report_->PageCount() == 0) return 0;
  // The remembered page counts only while the scroll value and step still equal what ShowPage or
  // ShowMatch recorded; any scroll or zoom since then falls back to the middle of the view.
  if (shown_ && shown_->scroll == verticalScrollBar()->value() && shown_->step == PageStep())
    return std::clamp(shown_->page, 0, report_->PageCount() - 1);
  const double middle = verticalScrollBar()->value() + viewport()->height() / 2.0;
  // Example: scroll 1000 and a 600-pixel view put the middle at 1300; with a step of 1134.5 that
  // is index 1, the second page.
  return std::clamp(int(middle / PageStep()), 0, report_->PageCount() - 1);
}

void PageView::ShowPage(int page) {
  if (!report_ || report_->PageCount() == 0) return;
  page = std::clamp(page, 0, report_->PageCount() - 1);
  // Cleared before scrolling: setValue emits ViewChanged, and UpdateStatus must not read the stale
  // page during it.
  shown_.reset();
  verticalScrollBar()->setValue(int(std::lround(page * PageStep())));
  // the last pages may not reach the top of the view: remember which was asked
  shown_ = Shown{page, verticalScrollBar()->value(), PageStep()};
  viewport()->update();
  emit ViewChanged();
}

void PageView::FirstPage() { ShowPage(0); }
// Previous and next count from CurrentPage, so on the last pages they move from the page last
// asked for, not from the page in the middle of the view.
void PageView::PreviousPage() { ShowPage(CurrentPage() - 1); }
void PageView::NextPage() { ShowPage(CurrentPage() + 1); }
void PageView::LastPage() { ShowPage(report_ ? report_->PageCount() - 1 : 0); }

void PageView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Home: FirstPage(); break;
    case Qt::Key_End: LastPage(); break;
    case Qt::Key_PageUp: PreviousPage(); break;
    case Qt::Key_PageDown: NextPage(); break;
    // Every other key, such as the arrows, goes to the scroll area and is not accepted here.
    default: QAbstractScrollArea::keyPressEvent(event); return;
  }
  event->accept();
}

void PageView::ShowMatch(const TextMatch& match) {
  match_ = match;
  shown_.reset();
  const double scale = PixelsPerMm() * zoom_;
  // match.rect is in millimetres within its page, so it is scaled and offset by the page's top in
  // the content.
  const double top = kGap + match.page * PageStep() + match.rect.top() * scale;
  const double bottom = kGap + match.page * PageStep() + match.rect.bottom() * scale;
  QScrollBar* v = verticalScrollBar();
  // The view scrolls only when the match is not wholly visible, and then puts its top a third of
  // the way down.
  if (top < v->value() || bottom > v->value() + viewport()->height())
    v->setValue(int(top - viewport()->height() / 3.0));
  const double left = match.rect.left() * scale;
  QScrollBar* h = horizontalScrollBar();
  // Horizontal scrolling happens only when the page is wider than the view and the match's left
  // edge is off screen.
  if (h->maximum() > 0 && (left < h->value() || left > h->value() + viewport()->width() - kGap))
    h->setValue(int(left));
  // the match's page is the page shown, even when another fills more of the view
  shown_ = Shown{match.page, v->value(), PageStep()};
  viewport()->update();
  emit ViewChanged();
}

void PageView::ClearMatch() {
  // Nothing is repainted when there was no mark.
  if (!match_) return;
  match_.reset();
  viewport()->update();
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
  // Example: three pages of step 1134.5 give a total of 3415.5; a 700-pixel view gives a maximum
  // of 2715. The 2e9 cap keeps the value within int.
  verticalScrollBar()->setRange(0, std::max(0, int(std::min(total - area.height(), 2.0e9))));
  horizontalScrollBar()->setPageStep(area.width());
  horizontalScrollBar()->setSingleStep(20);
  // The horizontal range is zero whenever the page and its two gaps fit in the view's width.
  horizontalScrollBar()->setRange(0, std::max(0, int(page.width() + 2 * kGap - area.width())));
}

void PageView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The fit is applied before the ranges so the ranges follow the new zoom.
  ApplyFit();
  UpdateScrollBars();
}

void PageView::scrollContentsBy(int, int) {
  // The whole viewport is repainted instead of moving pixels, because paintEvent places every page
  // from the current scroll values.
  viewport()->update();
  emit ViewChanged();
}

void PageView::wheelEvent(QWheelEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    // Each Ctrl+wheel notch zooms one step and leaves fit mode like the buttons; any other wheel
    // event scrolls.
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
  // A page narrower than the view is centred (a 794-pixel page in a 1000-pixel view starts at x =
  // 103); a wider one starts at kGap, shifted by the horizontal scroll.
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
    // From here on, drawing is in millimetres on the page, which is why the match frame's 0.5 pen
    // width is half a millimetre.
    p.scale(scale, scale);
    bool drawn = true;
    try {
      // Rows are filled page by page, just before the page is first drawn.
      report_->FillRows(i);
    } catch (...) {  // e.g. no memory for the page's rows: the page says so, the window stays
      drawn = false;
    }
    if (drawn) {
      try {
        DrawPage(p, *report_, i);
      } catch (...) {  // stopped half-way, the painter's state unknown: no more drawing now
        p.end();
        return;
      }
    }
    if (drawn && match_ && match_->page == i) {
      p.setPen(QPen(QColor(255, 120, 0), 0.5));
      p.setBrush(QColor(255, 220, 0, 90));
      // The yellow mark is drawn only on the matched page, and only when that page was drawn.
      p.drawRect(match_->rect);
    }
    // Restoring removes the clip and the millimetre scale, so the error text below is placed and
    // sized in pixels.
    p.restore();
    if (!drawn) {
      p.setPen(Qt::red);
      p.drawText(sheet.adjusted(kGap, kGap, -kGap, -kGap), Qt::AlignCenter | Qt::TextWordWrap,
                 QStringLiteral("Não foi possível mostrar a página %1 do relatório").arg(i + 1));
    }
    // Incremented for every page that meets the repaint area, including pages whose rows could not
    // be filled.
    ++pagesDrawn_;
  }
}

ReportPreview::ReportPreview(std::shared_ptr<const PreparedReport> report, QWidget* parent)
    : QMainWindow(parent), view_(new PageView(this)), findText_(new QLineEdit(this)), pageBox_(new QSpinBox(this)),
      pageCount_(new QLabel(this)), status_(new QLabel(this)) {
  // The window frees itself when closed.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlag(Qt::Window);
  setWindowTitle(QStringLiteral("Visualização do relatório"));
  setCentralWidget(view_);
  resize(900, 700);

  QToolBar* bar = addToolBar(QStringLiteral("Relatório"));
  bar->setObjectName(QStringLiteral("BarraRelatorio"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Each action takes its text as object name; a non-empty key becomes its shortcut and is shown
  // in the tooltip in the platform's notation. The slot may be a lambda or a ReportPreview member.
  auto action = [&](const QString& text, const QString& tip, const QKeySequence& key, auto slot) {
    QAction* a = bar->addAction(text);
    a->setObjectName(text);
    a->setToolTip(key.isEmpty() ? tip : QStringLiteral("%1 (%2)").arg(tip, key.toString(QKeySequence::NativeText)));
    if (!key.isEmpty()) a->setShortcut(key);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  action(QStringLiteral("Ampliar"), QStringLiteral("Aumenta o tamanho das páginas na tela"), QKeySequence::ZoomIn,
         [this] { view_->ZoomIn(); });
  action(QStringLiteral("Reduzir"), QStringLiteral("Diminui o tamanho das páginas na tela"), QKeySequence::ZoomOut,
         [this] { view_->ZoomOut(); });
  action(QStringLiteral("Largura"), QStringLiteral("Mostra a página na largura da janela"), QKeySequence(),
         [this] { view_->FitWidth(); });
  action(QStringLiteral("Página inteira"), QStringLiteral("Mostra uma página inteira na janela"), QKeySequence(),
         [this] { view_->FitPage(); });
  bar->addSeparator();
  // the keys belong to the page view, so they still edit the page and find boxes
  action(QStringLiteral("|<"), QStringLiteral("Primeira página (Home)"), QKeySequence(), [this] { view_->FirstPage(); });
  action(QStringLiteral("<"), QStringLiteral("Página anterior (Page Up)"), QKeySequence(),
         [this] { view_->PreviousPage(); });
  pageBox_->setObjectName(QStringLiteral("NumeroPagina"));
  pageBox_->setToolTip(QStringLiteral("Número da página mostrada; digite outro e tecle Enter para ir até ela"));
  // Without keyboard tracking, valueChanged fires on Enter or on leaving the box, not after each
  // digit typed.
  pageBox_->setKeyboardTracking(false);
  pageBox_->setButtonSymbols(QAbstractSpinBox::NoButtons);
  pageBox_->setAlignment(Qt::AlignRight);
  bar->addWidget(pageBox_);
  pageCount_->setObjectName(QStringLiteral("TotalPaginas"));
  pageCount_->setContentsMargins(4, 0, 4, 0);
  bar->addWidget(pageCount_);
  // UpdateStatus blocks this signal while it sets the box, so only values the user enters reach
  // PageBoxChanged.
  connect(pageBox_, &QSpinBox::valueChanged, this, &ReportPreview::PageBoxChanged);
  action(QStringLiteral(">"), QStringLiteral("Próxima página (Page Down)"), QKeySequence(), [this] { view_->NextPage(); });
  action(QStringLiteral(">|"), QStringLiteral("Última página (End)"), QKeySequence(), [this] { view_->LastPage(); });
  bar->addSeparator();
  action(QStringLiteral("Abrir"), QStringLiteral("Mostra um relatório salvo antes"), QKeySequence::Open,
         &ReportPreview::LoadClicked);
  action(QStringLiteral("Salvar"), QStringLiteral("Grava este relatório para abrir depois"), QKeySequence::Save,
         &ReportPreview::SaveClicked);
  action(QStringLiteral("Imprimir"), QStringLiteral("Imprime o relatório ou o grava em PDF"), QKeySequence::Print,
         &ReportPreview::PrintClicked);
  bar->addSeparator();
  findText_->setPlaceholderText(QStringLiteral("Texto a localizar"));
  findText_->setToolTip(QStringLiteral("Texto a localizar no relatório (Ctrl+F)"));
  // room for the whole placeholder inside the frame and the edit's own margins
  const int frame = findText_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, findText_);
  findText_->setMinimumWidth(findText_->fontMetrics().horizontalAdvance(findText_->placeholderText()) + 2 * frame + 8);
  findText_->setMaximumWidth(std::max(180, findText_->minimumWidth()));
  bar->addWidget(findText_);
  connect(findText_, &QLineEdit::returnPressed, this, &ReportPreview::FindClicked);
  action(QStringLiteral("Localizar"), QStringLiteral("Mostra a próxima ocorrência do texto"), QKeySequence::FindNext,
         &ReportPreview::FindClicked);
  // The action belongs to the window, not the toolbar, so Ctrl+F works without a button of its
  // own.
  QAction* focusFind = new QAction(this);
  focusFind->setShortcut(QKeySequence::Find);
  connect(focusFind, &QAction::triggered, this, [this] { findText_->setFocus(); findText_->selectAll(); });
  addAction(focusFind);
  bar->addSeparator();
  action(QStringLiteral("Ajuda"), QStringLiteral("Explica os botões desta janela"), QKeySequence::HelpContents,
         &ReportPreview::HelpClicked);
  action(QStringLiteral("Sair"), QStringLiteral("Fecha esta janela"), QKeySequence(Qt::Key_Escape), &QWidget::close);

  bar_ = bar;
  statusBar()->addWidget(status_);
  // Connected before SetReport, so the first ViewChanged already refreshes the status.
  connect(view_, &PageView::ViewChanged, this, &ReportPreview::UpdateStatus);
  view_->SetReport(std::move(report));
  view_->setFocus();
  UpdateStatus();
  // sized now: as wide as its toolbar
  screen::PlaceOnScreen(this);
}

void ReportPreview::UpdateStatus() {
  const auto& r = view_->Report();
  const int pages = r ? r->PageCount() : 0;
  const int current = pages ? view_->CurrentPage() + 1 : 0;
  status_->setText(QStringLiteral("Página %1 de %2    Zoom %3%").arg(current).arg(pages).arg(qRound(view_->Zoom() * 100)));
  // Without the blocker, setting the value would call PageBoxChanged, which calls ShowPage and so
  // emits ViewChanged again.
  const QSignalBlocker block(pageBox_);
  // With no pages the range and value are 0, and PageBoxChanged ignores 0.
  pageBox_->setRange(pages ? 1 : 0, pages);
  pageBox_->setValue(current);
  pageBox_->setEnabled(pages > 1);
  // room for the largest page number and no more (with 22,223 pages, a
  // million records, the toolbar then fits a 1024-pixel screen, frame
  // included): its digits, the cursor after them, the edit's 2-pixel margin
  // each side and the box's frame
  const QStyle* style = pageBox_->style();
  // Width of as many zeros as the page count has digits: 22223 pages measure "00000".
  const int digits = pageBox_->fontMetrics().horizontalAdvance(QString(QString::number(pages).size(), u'0'));
  pageBox_->setFixedWidth(digits + style->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, pageBox_) + 2 * 2 +
                          2 * style->pixelMetric(QStyle::PM_SpinBoxFrameWidth, nullptr, pageBox_));
  pageCount_->setText(QStringLiteral("de %1").arg(pages));
  // The box width changes with the page count, so the toolbar's needed width is checked again
  // every time.
  KeepToolBarWhole();
}

// The page box and its count grow with the page count: the window is kept
// wide enough for every button, so none moves into the toolbar's overflow menu.
void ReportPreview::KeepToolBarWhole() {
  const int need = bar_->sizeHint().width();
  setMinimumWidth(need);
  // Only grows the window; a window already wide enough keeps its size.
  if (width() < need) resize(need, height());
}

void ReportPreview::PageBoxChanged(int value) {
  // Page numbers start at 1 in the box and at 0 in the view.
  if (value >= 1) view_->ShowPage(value - 1);
}

bool ReportPreview::SaveTo(const QString& fileName, QString* error) {
  return Attempt(QStringLiteral("salvar o relatório \"%1\"").arg(fileName), error, [&] {
    if (!view_->Report()) throw ReportError(QStringLiteral("Não há relatório para salvar em \"%1\"").arg(fileName));
    // Saves the report the view holds, which may have been opened from a file.
    SavePrepared(*view_->Report(), fileName);
  });
}

bool ReportPreview::LoadFrom(const QString& fileName, QString* error) {
  // The view takes the new report only once LoadPrepared has returned it whole; on an error the
  // old report stays shown.
  return Attempt(QStringLiteral("abrir o relatório \"%1\"").arg(fileName), error,
                 [&] { view_->SetReport(LoadPrepared(fileName)); });
}

ReportPreview::PrintResult ReportPreview::PrintTo(QPrinter& printer, int from, int to, QString* message) {
  const bool pdf = printer.outputFormat() == QPrinter::PdfFormat;
  const QString target = printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
  bool whole = true;
  int printed = 0, total = 0;
  // no busy cursor: the dialog shows the work, and its Cancelar must read as a button
  const bool done = Reported(QStringLiteral("imprimir o relatório em \"%1\"").arg(target), message, [&] {
    const auto report = view_->Report();  // kept whole while the print turns the event loop
    if (!report) throw ReportError(QStringLiteral("Não há relatório para imprimir"));
    QProgressDialog progress(this);
    progress.setObjectName(QStringLiteral("ProgressoImpressao"));
    progress.setWindowTitle(QStringLiteral("Imprimindo"));
    progress.setCancelButtonText(QStringLiteral("Cancelar"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setMinimumDuration(0);
    std::chrono::steady_clock::time_point shown;
    // The callback returns false once Cancelar is pressed; whole is then false.
    whole = PrintReport(*report, printer, from, to, [&](int pages, int of) {
      printed = pages;
      total = of;
      // a redraw per page would set the print's pace to the display server's
      const auto now = clock_();
      // Updates happen for the first page, the last page, and otherwise at most once per
      // progressInterval_ as measured by clock_.
      if (pages == 0 || pages == of || now - shown >= progressInterval_) {
        shown = now;
        progress.setMaximum(of);
        progress.setLabelText(QStringLiteral("Imprimindo a página %1 de %2").arg(std::min(pages + 1, of)).arg(of));
        progress.setValue(pages);
        // Shown at the first page because the dialog's automatic delay is disabled and nothing
        // else would show it.
        if (pages == 0) progress.show();
        // the print runs on this thread: between pages the windows repaint and Cancelar answers
        QCoreApplication::processEvents();
      }
      return !progress.wasCanceled();
    });
  });
  // Failed means the work itself reported an error; otherwise whole tells whether every requested
  // page was printed.
  if (!done) return PrintResult::Failed;
  if (whole) return PrintResult::Printed;
  if (message) {
    // The cancel message says what reached the output: nothing for a PDF, nothing for an aborted
    // printer, and otherwise the pages counted so far out of the total.
    if (pdf)
      *message = QStringLiteral("A impressão foi cancelada: nada foi gravado em \"%1\".").arg(target);
    else if (printer.printerState() == QPrinter::Aborted)
      *message = QStringLiteral("A impressão foi cancelada: nada foi enviado à impressora \"%1\".").arg(target);
    else
      *message = QStringLiteral("A impressão foi cancelada: a impressora \"%1\" recebeu só as páginas já impressas "
                                "(%2 de %3).").arg(target).arg(printed).arg(total);
  }
  return PrintResult::Cancelled;
}

void ReportPreview::SetProgressPace(std::chrono::milliseconds interval, Clock clock) {
  // Lets the progress pace and the clock that measures it be replaced.
  progressInterval_ = interval;
  clock_ = std::move(clock);
}

bool ReportPreview::FindNext(const QString& text, QString* error) {
  if (error) error->clear();
  const auto r = view_->Report();
  if (!r) return false;
  std::optional<TextMatch> found;
  const bool done = Attempt(QStringLiteral("localizar \"%1\" no relatório").arg(text), error, [&] {
    // a new search starts from the page in view; "next" goes on after the last match
    std::optional<TextMatch> after = view_->Match();
    // The search continues after the last match only when that match is on the page in view and
    // the text is unchanged; otherwise it starts again from the page in view.
    if (!after || after->page != view_->CurrentPage() || text != lastFind_) {
      after.reset();
      // A TextMatch on the page before the one in view, with its other fields at their largest
      // values; on the first page there is no starting point, so Find gets an empty one.
      if (view_->CurrentPage() > 0) after = TextMatch{view_->CurrentPage() - 1, PTRDIFF_MAX, INT_MAX, {}, 0, 0};
    }
    lastFind_ = text;
    found = r->Find(text, after);
  });
  if (!done || !found) {
    // the mark of an earlier text would read as a match of this one
    view_->ClearMatch();
    return false;
  }
  view_->ShowMatch(*found);
  return true;
}

QString ReportPreview::ChooseFileToSave() {
  QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Salvar relatório"), QString(),
                                              QStringLiteral("Relatório do QJV (*.%1)").arg(kPreparedSuffix));
  // A suffix is added only when the name has none: "mes" becomes "mes.qrp", while "mes.txt" is
  // kept as typed.
  if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".") + kPreparedSuffix;
  return name;
}

QString ReportPreview::ChooseFileToOpen() {
  return QFileDialog::getOpenFileName(
      this, QStringLiteral("Abrir relatório"), QString(),
      QStringLiteral("Relatório do QJV (*.%1);;Todos os arquivos (*)").arg(kPreparedSuffix));
}

bool ReportPreview::ChoosePrinter(QPrinter& printer, int& from, int& to) {
  const int pages = view_->Report() ? view_->Report()->PageCount() : 0;
  PrintDialog dialog(&printer, this);
  // Page numbers in the dialog run from 1 to the page count.
  dialog.setMinMax(1, pages);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange);
  dialog.setOption(QAbstractPrintDialog::PrintCurrentPage);
  if (dialog.exec() != QDialog::Accepted) return false;
  // from and to stay 0 when neither a range nor the current page was chosen.
  from = to = 0;
  if (printer.printRange() == QPrinter::PageRange) {
    from = printer.fromPage();
    to = printer.toPage();
  } else if (printer.printRange() == QPrinter::CurrentPage) {
    // The current page is stored 1-based, like the dialog's range.
    from = to = view_->CurrentPage() + 1;
  }
  return true;
}

void ReportPreview::ShowMessage(bool error, const QString& text) {
  if (error) QMessageBox::critical(this, windowTitle(), text);
  else QMessageBox::information(this, windowTitle(), text);
}

void ReportPreview::SaveClicked() {
  Guarded([&] {
    const QString name = ChooseFileToSave();
    QString error;
    // An empty name means the dialog was cancelled, so nothing is saved and no message is shown.
    if (!name.isEmpty() && !SaveTo(name, &error)) ShowMessage(true, error);
  });
}

void ReportPreview::LoadClicked() {
  Guarded([&] {
    const QString name = ChooseFileToOpen();
    QString error;
    if (!name.isEmpty() && !LoadFrom(name, &error)) ShowMessage(true, error);
  });
}

void ReportPreview::PrintClicked() {
  Guarded([&] {
    const auto report = view_->Report();
    // With no report, or a report without pages, the print dialog is not opened.
    if (!report || report->PageCount() == 0) return;
    QPrinter printer(QPrinter::HighResolution);
    int from = 0, to = 0;
    if (!ChoosePrinter(printer, from, to)) return;
    QString message;
    const PrintResult result = PrintTo(printer, from, to, &message);
    // A finished print shows nothing; a cancellation shows an information box, and a failure shows
    // an error box.
    if (result != PrintResult::Printed) ShowMessage(result == PrintResult::Failed, message);
  });
}

void ReportPreview::FindClicked() {
  Guarded([&] {
    const QString text = findText_->text();
    // An empty box only takes the focus, so the user can type a text to look for.
    if (text.isEmpty()) {
      findText_->setFocus();
      return;
    }
    QString error;
    if (FindNext(text, &error)) return;
    // An error message takes precedence; with no error, the text simply was not found.
    if (!error.isEmpty()) ShowMessage(true, error);
    else ShowMessage(false, QStringLiteral("O texto \"%1\" não foi encontrado.").arg(text));
  });
}

QString ReportPreview::HelpText() {
  return QStringLiteral(
      "Ampliar e Reduzir mudam o tamanho das páginas na tela (também Ctrl e a roda do mouse).\n"
      "Largura mostra a página na largura da janela; Página inteira mostra uma página toda.\n"
      "|< e >| vão à primeira e à última página, < e > à página anterior e à próxima (também as teclas "
      "Home, End, Page Up e Page Down); para ir a uma página, digite o número dela na caixa ao lado de "
      "\"de\" e tecle Enter.\n"
      "Abrir mostra um relatório salvo antes; Salvar grava este relatório para abrir depois.\n"
      "Imprimir envia o relatório a uma impressora ou o grava em PDF (escolha na lista de impressoras a "
      "saída em arquivo PDF).\n"
      "Para localizar, digite o texto e clique em Localizar (ou Enter, F3): cada clique mostra a "
      "ocorrência seguinte, marcada em amarelo.\n"
      "Sair fecha esta janela.");
}

void ReportPreview::HelpClicked() {
  // The help box also runs inside Guarded, like the other buttons.
  Guarded([&] { QMessageBox::information(this, QStringLiteral("Ajuda"), HelpText()); });
}

}  // namespace rpt
