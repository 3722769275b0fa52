// "Gerar Relatório" from the report window: the template filled with what the
// window shows, the rows of the result table, and the failures that must leave
// the window usable without a preview.
#include "report_file.h"
#include "report_preview.h"
#include "report_render.h"
#include "report_test_support.h"
#include "reports/report_print.h"
#include "reports/tf_relat.h"
#include "survey/record.h"
#include "testing/sandbox_guard.h"
#include "ui_tf_relat.h"

#include <QCheckBox>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QScopeGuard>

#include <map>
#include <memory>
#include <new>
#include <stdexcept>

#include <sys/mount.h>

using rpt_test::PageText;
using rpt_test::ReadBytes;
using rpt_test::WriteBytes;

static auto* const kQt = ::testing::AddGlobalTestEnvironment(new rpt_test::QtEnvironment);

namespace {

// The records' key, named by the configuration file as an installation does.
constexpr const char* kKey = "Rp4Nz8Kd2";

class Window : public TF_Relat {
 public:
  QStringList errors;
  bool busyAtError = false;  // the busy cursor still up when a message was shown

 protected:
  void ShowError(const QString& text) override {
    errors << text;
    busyAtError = busyAtError || QApplication::overrideCursor() != nullptr;
  }
  bool AskYesNo(const QString&) override { return true; }
  void DataFileMissing() override { errors << QStringLiteral("data file missing"); }
};

QList<rpt::ReportPreview*> Previews() {
  QList<rpt::ReportPreview*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* p = qobject_cast<rpt::ReportPreview*>(w)) out << p;
  return out;
}

// Texts of the named objects on a page.
std::map<QString, QString> Named(const rpt::PreparedReport& r, int page) {
  std::map<QString, QString> out;
  r.ForEachItem(page, [&](qsizetype, int, const QRectF&, const rpt::ReportObject& o, const QString& text) {
    if (o.kind == rpt::ObjectKind::Text) out[o.name] = text;
  });
  return out;
}

QImage Render(const rpt::PreparedReport& r, int page) {
  QImage img(int(r.page.width * 3), int(r.page.height * 3), QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.scale(3, 3);
  rpt::DrawPage(p, r, page);
  return img;
}

// Writes /etc/QJV.ini and /etc/Operador: inside the sandbox only.
class ReportPrint : public qjv_testing::SandboxTest {
 protected:
  void SetUpInSandbox() override {
    ASSERT_TRUE(dir_.isValid());
    // the program folder is the test binary's own: give it the shipped files
    files_ = QCoreApplication::applicationDirPath() + QStringLiteral("/Arquivos/");
    QDir(files_).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(files_));
    const QString shipped = qEnvironmentVariable("QJV_BIN_DIR") + QStringLiteral("/Arquivos/");
    for (const char* name : {"Relato.lrf", "rereVaru.png"})
      ASSERT_TRUE(QFile::copy(shipped + QString::fromLatin1(name), files_ + QString::fromLatin1(name))) << name;

    const std::string key = kKey;
    QByteArray data;
    const std::pair<const char*, const char*> records[] = {
        {"CX01", "MUITO SATISFEITO"}, {"CX01", "MUITO SATISFEITO"}, {"OPERADOR1234", "MUITO SATISFEITO"},
        {"CX02", "SATISFEITO"},       {"CX02", "SATISFEITO"},       {"CX03", "INSATISFEITO"},
        {"CX03", "MUITO INSATISFEITO"}};
    int minute = 0;
    for (const auto& [opera, senti] : records) {
      const std::string hora = "10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute);
      ++minute;
      data += QByteArray::fromStdString(survey::RecordLine(key, {"13/12/2026", hora, opera, senti, "1"})) + '\n';
    }
    const QString dataFile = dir_.filePath(QStringLiteral("QJV_DB"));
    WriteBytes(dataFile, data);
    WriteBytes(QStringLiteral("/etc/QJV.ini"), "[DATABASE]\nCaminho=" + dataFile.toUtf8() + "\nChave=" + kKey + "\n");
    WriteBytes(QStringLiteral("/etc/Operador"), "CX01\n");

    window_ = std::make_unique<Window>();
    window_->ui().CheckData->setChecked(false);
    window_->Buscar();
    ASSERT_TRUE(window_->errors.isEmpty()) << window_->errors.join('\n').toStdString();
    ASSERT_TRUE(window_->ui().B_Relat->isEnabled());
    ASSERT_EQ(window_->BDS()->rowCount(), 7);
  }

  void TearDownInSandbox() override {
    qDeleteAll(Previews());
    window_.reset();
  }

  // A data file of `n` records, one a minute from 10:00, and a search of them all.
  void SearchRecords(int n) {
    QByteArray data;
    for (int i = 0; i < n; ++i) {
      const std::string hora = QStringLiteral("%1:%2").arg(10 + i / 60).arg(i % 60, 2, 10, QLatin1Char('0')).toStdString();
      data += QByteArray::fromStdString(survey::RecordLine(kKey, {"13/12/2026", hora, "CX01", "SATISFEITO", "1"})) + '\n';
    }
    WriteBytes(dir_.filePath(QStringLiteral("QJV_DB")), data);
    window_->Buscar();
    ASSERT_EQ(window_->BDS()->rowCount(), n);
  }

  // Clicks "Gerar Relatório"; the preview it opened, or nullptr.
  rpt::ReportPreview* Click() {
    const auto before = Previews();
    window_->ui().B_Relat->click();
    for (rpt::ReportPreview* p : Previews())
      if (!before.contains(p)) return p;
    return nullptr;
  }

  // Spoil one of the program's files: a link to a device, a FIFO, a huge (sparse) file.
  void Link(const char* target, const char* name) {
    QFile::remove(files_ + name);
    ASSERT_TRUE(QFile::link(QString::fromLatin1(target), files_ + name));
  }
  void Fifo(const char* name) {
    QFile::remove(files_ + name);
    fifo_ = std::make_unique<rpt_test::Fifo>(files_ + name);
    ASSERT_TRUE(fifo_->Made());
  }
  void Grow(const char* name, qint64 size) {
    QFile f(files_ + name);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(size));
  }

  QTemporaryDir dir_;
  QString files_;
  std::unique_ptr<rpt_test::Fifo> fifo_;
  std::unique_ptr<Window> window_;
};

TEST_F(ReportPrint, FillsTheMemosPicturesAndRowsFromTheWindow) {
  rpt::ReportPreview* preview = Click();
  ASSERT_NE(preview, nullptr) << window_->errors.join('\n').toStdString();
  const auto report = preview->View()->Report();
  ASSERT_EQ(report->PageCount(), 1);
  auto named = Named(*report, 0);
  EXPECT_EQ(named["Memo14"], window_->Memo1Text());
  EXPECT_TRUE(named["Memo14"].contains(QStringLiteral("Total de avaliações recebidas no periodo: 7")));
  EXPECT_EQ(named["Memo17"], QStringLiteral("Promotores: 42,86%"));
  EXPECT_EQ(named["Memo18"], window_->Label7Caption());
  EXPECT_EQ(named["Memo19"], window_->Label8Caption());
  EXPECT_EQ(named["Memo21"], window_->Label5Caption());
  EXPECT_TRUE(named["Memo21"].contains(QStringLiteral("Razoável")));

  // the three pictures, from the files the window and the installation hold
  const std::map<QString, QString> pictures = {{"Picture1", files_ + "rereVaru.png"},
                                               {"Picture2", files_ + "Grafico.jpg"},
                                               {"Picture3", files_ + "Graficop.jpg"}};
  int seen = 0;
  for (const rpt::Band& b : report->bands)
    for (const rpt::ReportObject& o : b.objects)
      if (pictures.count(o.name)) {
        ++seen;
        EXPECT_EQ(o.picture.size(), QImage(pictures.at(o.name)).size()) << o.name.toStdString();
        EXPECT_FALSE(o.picture.isNull()) << o.name.toStdString();
      }
  EXPECT_EQ(seen, 3);

  // one band entry per row, in the grid's order, values as the table holds them
  ASSERT_EQ(report->rows, 7);
  for (int row = 0; row < 7; ++row)
    for (int field = 0; field < 5; ++field)
      EXPECT_EQ(report->RowText(row, field), window_->BDS()->Text(row, field)) << row << "," << field;
  EXPECT_EQ(report->RowText(0, 2), QStringLiteral("CX03"));  // oldest first: the file's last line
  EXPECT_EQ(report->RowText(4, 2), QStringLiteral("OPERADOR12"));  // cut to the field's 10 bytes
}

TEST_F(ReportPrint, TwoClicksGiveTheSameReport) {
  rpt::ReportPreview* first = Click();
  rpt::ReportPreview* second = Click();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const auto a = first->View()->Report(), b = second->View()->Report();
  ASSERT_EQ(a->PageCount(), b->PageCount());
  EXPECT_EQ(PageText(*a, 0), PageText(*b, 0));
  EXPECT_EQ(Render(*a, 0), Render(*b, 0));
}

TEST_F(ReportPrint, AnOpenReportKeepsItsRowsWhenTheWindowChanges) {
  rpt::ReportPreview* preview = Click();
  ASSERT_NE(preview, nullptr);
  const auto report = preview->View()->Report();
  QStringList before;
  for (int row = 0; row < 7; ++row) before << window_->BDS()->Text(row, 2);

  // rows not drawn yet are filled later: after the clear button and a new,
  // filtered search they must still be the ones the report was made from
  window_->ui().B_Limpa->click();
  window_->ui().CheckOpera->setChecked(true);
  window_->ui().ComboOpera->setCurrentText(QStringLiteral("CX02"));
  window_->Buscar();
  ASSERT_EQ(window_->BDS()->rowCount(), 2);
  ASSERT_EQ(report->rows, 7);
  for (int row = 0; row < 7; ++row) EXPECT_EQ(report->RowText(row, 2), before[row]) << row;

  // and a report made now shows the new rows
  rpt::ReportPreview* again = Click();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->View()->Report()->rows, 2);
  EXPECT_EQ(again->View()->Report()->RowText(1, 2), QStringLiteral("CX02"));
}

TEST_F(ReportPrint, PrintedToPdfAndSavedThenLoaded) {
  rpt::ReportPreview* preview = Click();
  ASSERT_NE(preview, nullptr);
  const auto report = preview->View()->Report();
  const QString pdf = dir_.filePath(QStringLiteral("relatorio.pdf"));
  rpt::SavePdf(*report, pdf);
  const QString text = rpt_test::PdfText(pdf);
  for (const QString& s : {QStringLiteral("Relatório de Pesquisa de Satisfação"),
                           QStringLiteral("Total de avaliações recebidas no periodo: 7"),
                           QStringLiteral("Promotores: 42,86%"), QStringLiteral("Neutros: 28,57%"),
                           QStringLiteral("Detratores: 28,57%"), QStringLiteral("Razoável"),
                           QStringLiteral("MUITO INSATISFEITO"), QStringLiteral("OPERADOR12"),
                           QStringLiteral("13/12/2026"), QStringLiteral("10:06"), QStringLiteral("Página 1 de 1")})
    EXPECT_TRUE(text.contains(s)) << s.toStdString() << "\n" << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("OPERADOR1234")));

  const QString saved = dir_.filePath(QStringLiteral("relatorio.qrp"));
  QString error;
  ASSERT_TRUE(preview->SaveTo(saved, &error)) << error.toStdString();
  rpt::ReportPreview reopened(nullptr);
  reopened.setAttribute(Qt::WA_DeleteOnClose, false);
  ASSERT_TRUE(reopened.LoadFrom(saved, &error)) << error.toStdString();
  const auto loaded = reopened.View()->Report();
  ASSERT_EQ(loaded->PageCount(), report->PageCount());
  EXPECT_EQ(PageText(*loaded, 0), PageText(*report, 0));
  EXPECT_EQ(Render(*loaded, 0), Render(*report, 0));
}

// Printed to PDF from the preview: the closing note shares the last page with
// the last rows (never a page of its own), and the PDF carries the report's
// heading as its title.
TEST_F(ReportPrint, ClosingNoteOnThePageOfTheLastRowsAndThePdfTitled) {
  // 10 rows fit on the first page and 45 on each later one
  struct Case {
    int records, pages;
  } cases[] = {{1, 1}, {9, 1}, {10, 1}, {11, 2}, {55, 2}, {56, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    SearchRecords(c.records);
    rpt::ReportPreview* preview = Click();
    ASSERT_NE(preview, nullptr) << window_->errors.join('\n').toStdString();
    const auto report = preview->View()->Report();
    EXPECT_EQ(report->PageCount(), c.pages);
    EXPECT_GT(report->pages.back().rowCount, 0);

    const QString pdf = dir_.filePath(QStringLiteral("relatorio-%1.pdf").arg(c.records));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    QString error;
    ASSERT_EQ(preview->PrintTo(printer, 0, 0, &error), rpt::ReportPreview::PrintResult::Printed) << error.toStdString();
    EXPECT_EQ(rpt_test::PdfInfo(pdf, QStringLiteral("Title")).toStdString(), "Relatório de Pesquisa de Satisfação");
    ASSERT_EQ(rpt_test::PdfInfo(pdf, QStringLiteral("Pages")), QString::number(c.pages));
    const QString last = window_->BDS()->Text(c.records - 1, 1);  // the last row's time
    for (int page = 1; page <= c.pages; ++page) {
      SCOPED_TRACE(page);
      const QString text = rpt_test::PdfPageText(pdf, page);
      EXPECT_TRUE(text.contains(QStringLiteral("Página %1 de %2").arg(page).arg(c.pages))) << text.toStdString();
      EXPECT_TRUE(text.contains(QStringLiteral("13/12/2026"))) << "a page without rows\n" << text.toStdString();
      EXPECT_EQ(text.contains(QStringLiteral("Fim do relatório.")), page == c.pages) << text.toStdString();
      EXPECT_EQ(text.contains(last), page == c.pages) << text.toStdString();
    }
    preview->close();
  }
}

// The report is prepared once a click, with the pictures in it: Memo14 sits
// once in the title band, so the enter event fills it once a preparation.
TEST_F(ReportPrint, GerarRelatorioPreparesTheReportOnce) {
  ASSERT_NE(Click(), nullptr) << window_->errors.join('\n').toStdString();  // the first click makes the report object
  Window* window = window_.get();
  int memos = 0;
  window->Report->SetEnterRect([window, &memos](QString& text, const rpt::ReportObject& o) {
    if (o.name == u"Memo14") ++memos;
    window->ReportEnterRect(text, o);
  });
  rpt::ReportPreview* preview = Click();
  ASSERT_NE(preview, nullptr) << window->errors.join('\n').toStdString();
  EXPECT_EQ(memos, 1);
  EXPECT_EQ(Named(*preview->View()->Report(), 0)["Memo14"], window->Memo1Text());
}

// A long report printed to PDF from its preview: "page N of M" over the
// preview while it prints; Cancelar leaves the PDF chosen unwritten (an
// older file of that name as it was, nothing beside it); printed again to
// the end, the PDF has every page.
TEST_F(ReportPrint, ALongPrintShowsItsProgressAndCancelarWritesNoPdf) {
  SearchRecords(10 + 45 * 29);  // 30 pages
  rpt::ReportPreview* preview = Click();
  ASSERT_NE(preview, nullptr) << window_->errors.join('\n').toStdString();
  ASSERT_EQ(preview->View()->Report()->PageCount(), 30);
  preview->SetProgressPace(std::chrono::milliseconds(0));  // every page shown, so the cancel's page is known
  const QString folder = dir_.filePath(QStringLiteral("saida"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString pdf = folder + QStringLiteral("/relatorio.pdf");
  const QByteArray older = "%PDF- the report printed yesterday";
  WriteBytes(pdf, older);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(pdf);
  QString message;
  {
    rpt_test::PrintWatcher watch(preview, 2);
    EXPECT_EQ(preview->PrintTo(printer, 0, 0, &message), rpt::ReportPreview::PrintResult::Cancelled);
    EXPECT_TRUE(watch.clicked);
    EXPECT_TRUE(watch.shownModal);
    EXPECT_EQ(watch.value, 2);
    EXPECT_EQ(watch.maximum, 30);
  }
  EXPECT_TRUE(message.contains(u"cancelada")) << message.toStdString();
  EXPECT_TRUE(message.contains(QStringLiteral("nada foi gravado em \"%1\"").arg(pdf))) << message.toStdString();
  EXPECT_EQ(ReadBytes(pdf), older);
  EXPECT_EQ(rpt_test::Entries(folder), QStringList{"relatorio.pdf"});

  {
    rpt_test::PrintWatcher watch(preview);
    EXPECT_EQ(preview->PrintTo(printer, 0, 0, &message), rpt::ReportPreview::PrintResult::Printed) << message.toStdString();
    EXPECT_EQ(watch.value, 30);
    ASSERT_FALSE(watch.labels.isEmpty());
    EXPECT_EQ(watch.labels.front(), QStringLiteral("Imprimindo a página 1 de 30"));
    EXPECT_EQ(watch.labels.back(), QStringLiteral("Imprimindo a página 30 de 30"));
  }
  EXPECT_EQ(rpt_test::PdfInfo(pdf, QStringLiteral("Pages")), QStringLiteral("30"));
  EXPECT_TRUE(rpt_test::PdfPageText(pdf, 30).contains(u"Página 30 de 30"));
  EXPECT_TRUE(rpt_test::PdfPageText(pdf, 30).contains(u"Fim do relatório."));
  EXPECT_EQ(rpt_test::Entries(folder), QStringList{"relatorio.pdf"});
}

// A disk that fills up while the PDF is written: the print fails naming the
// file and the reason, the older file of that name stays, nothing is left.
TEST_F(ReportPrint, AFullDiskLeavesTheOlderPdfAndSaysWhy) {
  const QString folder = dir_.filePath(QStringLiteral("cheio"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(::mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", 0, "size=64k,mode=0755"), 0)
      << std::strerror(errno);
  const auto unmount = qScopeGuard([&] { ::umount2(folder.toLocal8Bit().constData(), MNT_DETACH); });
  const QString pdf = folder + QStringLiteral("/relatorio.pdf");
  const QByteArray older = "%PDF- the report printed yesterday";
  WriteBytes(pdf, older);
  // the disk fills on the only page (the end of the file is lost), or pages before the last
  for (const int records : {1, 10 + 45 * 29}) {
    SCOPED_TRACE(records);
    SearchRecords(records);
    rpt::ReportPreview* preview = Click();
    ASSERT_NE(preview, nullptr) << window_->errors.join('\n').toStdString();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    QString message;
    EXPECT_EQ(preview->PrintTo(printer, 0, 0, &message), rpt::ReportPreview::PrintResult::Failed);
    EXPECT_EQ(message,
              QStringLiteral("Não foi possível gravar o PDF \"%1\": falha na gravação (o disco pode estar cheio)").arg(pdf));
    EXPECT_EQ(ReadBytes(pdf), older);
    EXPECT_EQ(rpt_test::Entries(folder), QStringList{"relatorio.pdf"});
    preview->close();
  }
}

TEST_F(ReportPrint, FailuresShowAMessageAndNoPreview) {
  const QByteArray shipped = ReadBytes(files_ + "Relato.lrf");
  const QByteArray logo = ReadBytes(files_ + "rereVaru.png");
  const QByteArray chart = ReadBytes(files_ + "Grafico.jpg");
  const QByteArray pie = ReadBytes(files_ + "Graficop.jpg");
  QByteArray noPicture2 = shipped;
  noPicture2.replace("name=\"Picture2\"", "name=\"Chart2\"");
  ASSERT_NE(noPicture2, shipped);

  struct Case {
    const char* what;
    std::function<void()> spoil;
    QStringList expected;
  } cases[] = {
      {"template missing", [&] { QFile::remove(files_ + "Relato.lrf"); }, {"Relato.lrf"}},
      {"template not well formed", [&] { WriteBytes(files_ + "Relato.lrf", shipped.left(shipped.size() / 2)); },
       {"Relato.lrf", "linha", "coluna"}},
      {"template without Picture2", [&] { WriteBytes(files_ + "Relato.lrf", noPicture2); }, {"Relato.lrf", "Picture2"}},
      {"logo unreadable", [&] { WriteBytes(files_ + "rereVaru.png", "not a picture"); }, {"rereVaru.png", "Picture1"}},
      {"bar chart missing", [&] { QFile::remove(files_ + "Grafico.jpg"); }, {"Grafico.jpg", "Picture2"}},
      // devices and FIFOs where a file belongs: refused by name, at once
      {"template is /dev/zero", [&] { Link("/dev/zero", "Relato.lrf"); }, {"Relato.lrf", "não é um arquivo comum"}},
      {"template is a FIFO", [&] { Fifo("Relato.lrf"); }, {"Relato.lrf", "não é um arquivo comum"}},
      {"template too large", [&] { Grow("Relato.lrf", rpt::kMaxTemplateBytes + 1); }, {"Relato.lrf", "limite"}},
      {"logo is a FIFO", [&] { Fifo("rereVaru.png"); }, {"rereVaru.png", "Picture1", "não é um arquivo comum"}},
      {"bar chart is /dev/zero", [&] { Link("/dev/zero", "Grafico.jpg"); }, {"Grafico.jpg", "Picture2", "não é um arquivo comum"}},
      {"pie chart is a FIFO", [&] { Fifo("Graficop.jpg"); }, {"Graficop.jpg", "Picture3", "não é um arquivo comum"}},
      {"pie chart too large", [&] { Grow("Graficop.jpg", rpt::kMaxPictureBytes + 1); }, {"Graficop.jpg", "Picture3", "limite"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    window_->errors.clear();
    window_->busyAtError = false;
    EXPECT_EQ(Click(), nullptr);
    ASSERT_EQ(window_->errors.size(), 1);
    for (const QString& s : c.expected)
      EXPECT_TRUE(window_->errors[0].contains(s)) << window_->errors[0].toStdString();
    EXPECT_FALSE(window_->busyAtError);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    if (fifo_) {
      EXPECT_FALSE(fifo_->Rescued()) << "waited for a writer";
    }
    fifo_.reset();
    // the window stays usable: with the files mended the next click shows the report
    for (const char* name : {"Relato.lrf", "rereVaru.png", "Grafico.jpg", "Graficop.jpg"}) QFile::remove(files_ + name);
    WriteBytes(files_ + "Relato.lrf", shipped);
    WriteBytes(files_ + "rereVaru.png", logo);
    WriteBytes(files_ + "Grafico.jpg", chart);
    WriteBytes(files_ + "Graficop.jpg", pie);
    window_->errors.clear();
    EXPECT_NE(Click(), nullptr) << window_->errors.join('\n').toStdString();
  }
}

// A failure inside the engine, not in a file: no memory (a huge result) or any
// other exception becomes a message naming the template; the window stays.
TEST_F(ReportPrint, FailuresWhileFillingShowAMessageAndNoPreview) {
  ASSERT_NE(Click(), nullptr) << window_->errors.join('\n').toStdString();
  struct Case {
    const char* what;
    std::function<void()> fail;
    QStringList expected;
  } cases[] = {
      {"no memory", [] { throw std::bad_alloc(); }, {"Não há memória para gerar o relatório", "Relato.lrf"}},
      {"unexpected", [] { throw std::runtime_error("quebrou"); },
       {"Falha inesperada ao gerar o relatório", "Relato.lrf", "quebrou"}},
      {"unknown", [] { throw 7; }, {"Falha inesperada ao gerar o relatório", "Relato.lrf"}},
  };
  Window* window = window_.get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window->Report->SetEnterRect([&c](QString&, const rpt::ReportObject&) { c.fail(); });
    window->errors.clear();
    window->busyAtError = false;
    EXPECT_EQ(Click(), nullptr);
    ASSERT_EQ(window->errors.size(), 1);
    for (const QString& s : c.expected) EXPECT_TRUE(window->errors[0].contains(s)) << window->errors[0].toStdString();
    EXPECT_FALSE(window->busyAtError);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    window->Report->SetEnterRect([window](QString& text, const rpt::ReportObject& o) { window->ReportEnterRect(text, o); });
    window->errors.clear();
    EXPECT_NE(Click(), nullptr) << window->errors.join('\n').toStdString();
  }
}

}  // namespace

TEST_F(ReportPrint, OpeningADeviceInThePreviewNamesIt) {
  rpt::ReportPreview* preview = Click();
  ASSERT_NE(preview, nullptr);
  const auto shown = preview->View()->Report();
  QString error;
  EXPECT_FALSE(preview->LoadFrom(QStringLiteral("/dev/zero"), &error));
  EXPECT_TRUE(error.contains(u"\"/dev/zero\"")) << error.toStdString();
  EXPECT_TRUE(error.contains(u"não é um arquivo comum")) << error.toStdString();
  EXPECT_EQ(preview->View()->Report(), shown);
}

namespace {

reports::ResultRows Rows(std::initializer_list<const char*> operators) {
  std::string text;
  for (const char* o : operators)
    text += survey::RecordLine(kKey, {"13/12/2026", "10:00", o, "SATISFEITO", "1"}) + "\n";
  reports::SearchResult result;
  reports::SearchRecords(kKey, text, {}, result);
  return result.rows;
}

QString Utf8(const rpt::ReportDataSource& s, qsizetype row, int field) {
  QByteArrayView v;
  return s.Utf8Value(row, field, v) ? QString::fromUtf8(v) : QStringLiteral("<none>");
}

}  // namespace

// The data adapter reads the table as it is; a snapshot keeps the rows it was
// taken with through a new search, the clear button and the table's end, and
// never reads rows of a table that changed or is gone.
TEST(ResultDataSource, SnapshotsOutliveTheTableAndItsChanges) {
  auto table = std::make_unique<reports::ResultModel>();
  table->SetRows(Rows({"B", "A"}));  // grid order: the file's last line first
  reports::ResultDataSource source(table.get());
  ASSERT_EQ(source.RowCount(), 2);
  EXPECT_EQ(source.Value(0, reports::ResultRow::Opera), QStringLiteral("A"));
  const auto first = source.Snapshot();

  table->SetRows(Rows({"C"}));
  EXPECT_EQ(source.RowCount(), 1);
  EXPECT_EQ(Utf8(source, 0, reports::ResultRow::Opera), QStringLiteral("C"));
  const auto second = source.Snapshot();
  table->Close();
  EXPECT_EQ(source.RowCount(), 0);
  table.reset();
  EXPECT_EQ(source.RowCount(), 0);
  EXPECT_EQ(Utf8(source, 0, reports::ResultRow::Opera), QStringLiteral("<none>"));

  ASSERT_EQ(first->RowCount(), 2);
  EXPECT_EQ(first->Value(0, reports::ResultRow::Opera), QStringLiteral("A"));
  EXPECT_EQ(Utf8(*first, 1, reports::ResultRow::Opera), QStringLiteral("B"));
  ASSERT_EQ(second->RowCount(), 1);
  EXPECT_EQ(Utf8(*second, 0, reports::ResultRow::Opera), QStringLiteral("C"));
  // The views of one row's fields stay valid together while that row is filled.
  QByteArrayView data, opera;
  ASSERT_TRUE(first->Utf8Value(1, reports::ResultRow::Data, data));
  ASSERT_TRUE(first->Utf8Value(1, reports::ResultRow::Opera, opera));
  EXPECT_EQ(QString::fromUtf8(data), QStringLiteral("13/12/2026"));
  EXPECT_EQ(QString::fromUtf8(opera), QStringLiteral("B"));
  EXPECT_EQ(Utf8(*first, 2, 0), QStringLiteral("<none>"));
}
