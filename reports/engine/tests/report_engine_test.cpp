#include "report_engine.h"
#include "report_file.h"
#include "report_preview.h"
#include "report_render.h"
#include "regular_file.h"
#include "report_test_support.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QProgressDialog>
#include <QScreen>
#include <QScrollBar>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QToolBar>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include <grp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/link_flipper.h"
#include "testing/shared_folder.h"

using namespace rpt;
using rpt_test::PageText;
using rpt_test::ReadBytes;
using rpt_test::RowsSource;
using rpt_test::WriteBytes;

static auto* const kQt = ::testing::AddGlobalTestEnvironment(new rpt_test::QtEnvironment);

namespace {

// A 100 mm high page: 80 mm inside the margins, header and footer 10 each.
// Page 1 holds the 20 mm title, a 5 mm column header and 7 rows of 5 mm;
// later pages a column header and 11 rows.
const char* const kTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<report version="1">
  <page width="100" height="100" left="10" top="10" right="10" bottom="10"/>
  <band kind="pageheader" height="10">
    <text name="Head" x="0" y="0" width="80" height="8">Cabeçalho</text>
  </band>
  <band kind="title" height="20">
    <picture name="Pic" x="0" y="0" width="20" height="15"/>
    <text name="Memo14" x="25" y="0" width="55" height="15" frame="all">modelo</text>
    <rect name="Box" x="0" y="16" width="80" height="3" background="#00ff00"/>
  </band>
  <band kind="columnheader" height="5">
    <text name="ColA" x="0" y="0" width="40" height="5" bold="true">Coluna A</text>
    <text name="ColB" x="40" y="0" width="40" height="5" bold="true" align="right">Coluna B</text>
  </band>
  <band kind="data" height="5" source="Rows">
    <text name="CellA" x="0" y="0" width="40" height="5">[A]</text>
    <text name="CellB" x="40" y="0" width="40" height="5" align="right">b=[B] [Unknown]</text>
    <line name="Rule" x="0" y="5" width="80" height="0"/>
  </band>
  <band kind="summary" height="10">
    <text name="End" x="0" y="0" width="80" height="8">Fim</text>
  </band>
  <band kind="pagefooter" height="10">
    <text name="Foot" x="0" y="2" width="80" height="8" align="right">Página [Page] de [Pages]</text>
    <text name="Odd" x="0" y="0" width="10" height="2" size="2">] [x [Page]][</text>
  </band>
</report>)";

QList<QStringList> Rows(int n) {
  QList<QStringList> rows;
  for (int i = 0; i < n; ++i)
    rows.append({QStringLiteral("row-%1;").arg(i, 4, 10, QLatin1Char('0')), QString::number(i * 10)});
  return rows;
}

struct Prepared {
  RowsSource source;
  Report report;
  std::map<QString, int> entered;
  int busy = 0, idle = 0;  // enter events with and without the busy cursor
  std::shared_ptr<const PreparedReport> r;

  explicit Prepared(int rows, const char* xml = kTemplate) : source({"A", "B"}, Rows(rows)) {
    report.SetTemplate(ParseTemplate(xml, QStringLiteral("test.lrf")));
    report.SetDataSource(QStringLiteral("Rows"), &source);
    report.SetEnterRect([this](QString& text, const ReportObject& o) {
      ++entered[o.name];
      const QCursor* cursor = QApplication::overrideCursor();
      ++(cursor && cursor->shape() == Qt::WaitCursor ? busy : idle);
      if (o.name == u"Memo14") text = QStringLiteral("preenchido [Page] [A]");  // not substituted again
    });
    report.PrepareReport();
    r = report.Prepared();
  }
};

QImage Render(const PreparedReport& r, int page) {
  QImage img(int(r.page.width * 4), int(r.page.height * 4), QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.scale(4, 4);
  DrawPage(p, r, page);
  return img;
}

}  // namespace

TEST(ReportLayout, PagesRowsTitlesAndPageNumbers) {
  struct Case {
    int rows;
    QList<int> perPage;  // data rows on each page
  } cases[] = {
      {0, {0}},
      {3, {3}},
      {7, {7, 0}},          // page 1 full: the summary goes to a page of its own
      {23, {7, 11, 5}},     // three pages
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    Prepared p(c.rows);
    const PreparedReport& r = *p.r;
    ASSERT_EQ(r.PageCount(), c.perPage.size());
    qsizetype next = 0;
    for (int i = 0; i < r.PageCount(); ++i) {
      SCOPED_TRACE(i);
      const PreparedPage& pg = r.pages[i];
      if (pg.rowCount > 0) {
        EXPECT_EQ(pg.firstRow, next);
      }
      EXPECT_EQ(pg.rowCount, c.perPage[i]);
      next += pg.rowCount;
      const QString text = PageText(r, i);
      EXPECT_TRUE(text.startsWith(u"Cabeçalho|")) << text.toStdString();
      EXPECT_TRUE(text.endsWith(QStringLiteral("Página %1 de %2|] [x %1][").arg(i + 1).arg(r.PageCount())))
          << text.toStdString();
      EXPECT_EQ(text.contains(u"preenchido"), i == 0);
      EXPECT_EQ(text.contains(u"Coluna A|Coluna B"), pg.rowCount > 0 || (i == 0 && c.rows == 0));
      EXPECT_EQ(text.contains(u"|Fim|"), i == r.PageCount() - 1);
      for (qsizetype row = pg.firstRow; row < pg.firstRow + pg.rowCount; ++row) {
        EXPECT_TRUE(text.contains(QStringLiteral("row-%1;|b=%2 [Unknown]").arg(row, 4, 10, QLatin1Char('0')).arg(row * 10)))
            << text.toStdString();
      }
    }
    EXPECT_EQ(next, c.rows);
  }
}

TEST(ReportLayout, RowsStackBelowTheColumnHeaderAndStayAboveTheFooter) {
  Prepared p(23);
  const PreparedReport& r = *p.r;
  for (int i = 0; i < r.PageCount(); ++i) {
    double lowest = 0;
    r.ForEachItem(i, [&](qsizetype, int, const QRectF& rect, const ReportObject& o, const QString&) {
      if (o.name == u"CellA") lowest = std::max(lowest, rect.bottom());
      if (o.name == u"ColA") {
        EXPECT_DOUBLE_EQ(rect.top(), i == 0 ? 40.0 : 20.0);
      }
    });
    EXPECT_LE(lowest, 80.0 + 1e-9) << "page " << i;
  }
}

TEST(ReportEnterEvent, CalledOncePerPlacedObjectWithItsName) {
  Prepared p(23);  // three pages
  const std::map<QString, int> bands = {
      {"Head", 3}, {"Foot", 3}, {"Odd", 3}, {"ColA", 3}, {"ColB", 3},  // every page
      {"Pic", 1},  {"Memo14", 1}, {"Box", 1}, {"End", 1}}; // once
  EXPECT_EQ(p.entered, bands);  // data rows wait until their page is needed

  p.r->FillRows(1);  // the 11 rows of page 2
  EXPECT_EQ(p.entered["CellA"], 11);
  for (int i = 0; i < 3; ++i) PageText(*p.r, i);  // the rest, and page 2 not again
  std::map<QString, int> all = bands;
  all.insert({{"CellA", 23}, {"CellB", 23}, {"Rule", 23}});  // every row
  EXPECT_EQ(p.entered, all);
  p.r->FillAll();
  EXPECT_EQ(p.entered, all);
  // the handler's text is placed as it is: no references filled into it
  EXPECT_TRUE(PageText(*p.r, 0).contains(u"|preenchido [Page] [A]|"));
}

TEST(ReportEnterEvent, RowsComeFromTheDataAsItWasWhenPrepared) {
  Prepared p(3);
  ReportObject* cell = p.report.FindObject(QStringLiteral("CellA"));
  ASSERT_NE(cell, nullptr);
  p.report.SetEnterRect([](QString& text, const ReportObject& o) {
    if (o.name == u"CellB" && text == u"b=10 [Unknown]") text = QStringLiteral("mudado");
  });
  p.report.PrepareReport();
  const auto prepared = p.report.Prepared();
  p.source = RowsSource({"A", "B"}, Rows(1));  // the source changes before the rows are filled
  EXPECT_EQ(prepared->rows, 3);
  EXPECT_EQ(prepared->RowText(2, 0), QStringLiteral("row-0002;"));
  EXPECT_EQ(prepared->RowText(1, 1), QStringLiteral("mudado"));
  EXPECT_EQ(prepared->RowText(0, 1), QStringLiteral("b=0 [Unknown]"));
}

TEST(ReportObjects, FindByNameAndLoadPicture) {
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("logo.png"));
  QImage logo(30, 20, QImage::Format_RGB32);
  logo.fill(Qt::red);
  ASSERT_TRUE(logo.save(png));

  Prepared p(1);
  EXPECT_EQ(p.report.FindObject(QStringLiteral("memo14")), nullptr);  // exact names only
  EXPECT_EQ(p.report.FindObject(QStringLiteral("Nothing")), nullptr);
  ReportObject* pic = p.report.FindObject(QStringLiteral("Pic"));
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->kind, ObjectKind::Picture);
  pic->LoadPicture(png);
  try {
    pic->LoadPicture(dir.filePath(QStringLiteral("missing.png")));
    FAIL() << "no error";
  } catch (const ReportError& e) {
    EXPECT_TRUE(e.Message().contains(dir.filePath(QStringLiteral("missing.png")))) << e.what();
    EXPECT_TRUE(e.Message().contains(u"Pic")) << e.what();
  }
  EXPECT_EQ(pic->picture.size(), QSize(30, 20));  // a failed load keeps the picture

  // preparing again takes the picture; the picture is drawn where the object is
  p.report.PrepareReport();
  const QImage page = Render(*p.report.Prepared(), 0);
  EXPECT_EQ(page.pixelColor(int((10 + 10) * 4), int((20 + 7) * 4)), QColor(Qt::red));
  EXPECT_EQ(page.pixelColor(int((10 + 50) * 4), int((20 + 17.5) * 4)), QColor(0, 255, 0));  // the rectangle
}

TEST(ReportTemplateReader, ErrorsNameTheFileAndPlace) {
  struct Case {
    const char* what;
    QByteArray xml;
    QStringList expected;
  } cases[] = {
      {"not well formed", "<report version=\"1\">\n<band kind=\"title\" height=\"5\">\n<text x=\"0\" y=\"0\" width=\"1\" height=\"1\">a</txt>",
       {"t.lrf", "linha 3", "coluna", "não é um XML bem formado"}},
      {"empty", "", {"t.lrf", "linha 1"}},
      {"cut short", "<report version=\"1\">\n<band kind=\"title\" height=\"5\">", {"t.lrf", "termina no meio"}},
      {"other root", "<html/>", {"t.lrf", "<html>"}},
      {"unknown version", "<report version=\"2\"/>", {"versão", "2"}},
      {"unknown element", "<report version=\"1\">\n  <chart/>\n</report>", {"linha 2", "<chart>"}},
      {"unknown attribute", "<report version=\"1\"><page widht=\"1\"/></report>", {"widht"}},
      {"bad number", "<report version=\"1\"><band kind=\"title\" height=\"x\"/></report>", {"\"x\"", "height"}},
      {"data band without source", "<report version=\"1\"><band kind=\"data\" height=\"5\"/></report>", {"source"}},
      {"data band of height 0", "<report version=\"1\"><band kind=\"data\" height=\"0\" source=\"S\"/></report>", {"altura"}},
      {"repeated band", "<report version=\"1\"><band kind=\"title\" height=\"1\"/><band kind=\"title\" height=\"1\"/></report>",
       {"title", "repetida"}},
      {"repeated name",
       "<report version=\"1\"><band kind=\"title\" height=\"9\"><line name=\"A\" x=\"0\" y=\"0\" width=\"1\" height=\"0\"/>"
       "<rect name=\"A\" x=\"0\" y=\"0\" width=\"1\" height=\"1\"/></band></report>",
       {"\"A\"", "repetido"}},
      {"band taller than the page", "<report version=\"1\"><band kind=\"title\" height=\"400\"/></report>",
       {"t.lrf", "title", "não cabe"}},
      {"picture file unreadable",
       "<report version=\"1\"><band kind=\"title\" height=\"9\"><picture name=\"P\" x=\"0\" y=\"0\" width=\"1\" height=\"1\" "
       "file=\"nope.png\"/></band></report>",
       {"nope.png", "P"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      ParseTemplate(c.xml, QStringLiteral("/x/t.lrf"));
      ADD_FAILURE() << "no error";
    } catch (const ReportError& e) {
      for (const QString& s : c.expected) EXPECT_TRUE(e.Message().contains(s)) << e.what();
    }
  }
}

TEST(ReportTemplateReader, MissingFileAndUnknownDataSource) {
  Report report;
  EXPECT_THROW(report.PrepareReport(), ReportError);  // nothing loaded
  try {
    report.LoadFromFile(QStringLiteral("/nonexistent/Relato.lrf"));
    FAIL() << "no error";
  } catch (const ReportError& e) {
    EXPECT_TRUE(e.Message().contains(u"/nonexistent/Relato.lrf")) << e.what();
    EXPECT_TRUE(e.Message().contains(u"não existe")) << e.what();
  }
  report.SetTemplate(ParseTemplate(kTemplate, QStringLiteral("t.lrf")));
  try {
    report.PrepareReport();
    FAIL() << "no error";
  } catch (const ReportError& e) {
    EXPECT_TRUE(e.Message().contains(u"\"Rows\"")) << e.what();
  }
}

namespace {

// The bytes of the report as saved to `file`.
QByteArray SavedBytes(const PreparedReport& report, const QString& file) {
  SavePrepared(report, file);
  return ReadBytes(file);
}

}  // namespace

TEST(ReportFile, SaveThenLoadShowsTheSamePages) {
  QTemporaryDir dir;
  Prepared p(23);
  ReportObject* pic = p.report.FindObject(QStringLiteral("Pic"));
  pic->picture = QImage(8, 8, QImage::Format_RGB32);
  pic->picture.fill(Qt::blue);
  p.report.PrepareReport();
  const auto before = p.report.Prepared();
  const QString file = dir.filePath(QStringLiteral("r.qrp"));
  SavePrepared(*before, file);
  const auto after = LoadPrepared(file);
  ASSERT_EQ(after->PageCount(), before->PageCount());
  for (int i = 0; i < before->PageCount(); ++i) {
    EXPECT_EQ(PageText(*after, i), PageText(*before, i));
    EXPECT_EQ(Render(*after, i), Render(*before, i)) << "page " << i;
  }
}

TEST(ReportFile, ForeignOrDamagedFilesAreRefused) {
  QTemporaryDir dir;
  Prepared p(23);
  const QByteArray bytes = SavedBytes(*p.r, dir.filePath(QStringLiteral("good.qrp")));
  ASSERT_FALSE(bytes.isEmpty());
  QByteArray flipped = bytes;
  flipped[bytes.size() / 2] = char(flipped[bytes.size() / 2] ^ 0x20);

  struct Case {
    const char* what;
    QByteArray content;
    const char* expected;
  } cases[] = {
      {"empty", "", "não é um relatório"},
      {"a template", kTemplate, "não é um relatório"},
      {"cut short", bytes.left(bytes.size() - 40), "danificado"},
      {"only the head", bytes.left(20), "danificado"},
      {"one byte changed", flipped, "danificado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString name = dir.filePath(QString::fromLatin1(c.what) + QStringLiteral(".qrp"));
    WriteBytes(name, c.content);
    try {
      LoadPrepared(name);
      ADD_FAILURE() << "loaded";
    } catch (const ReportError& e) {
      EXPECT_TRUE(e.Message().contains(name)) << e.what();
      EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.expected))) << e.what();
    }
  }
  EXPECT_THROW(LoadPrepared(dir.filePath(QStringLiteral("absent.qrp"))), ReportError);
  try {
    SavePrepared(*p.r, dir.filePath(QStringLiteral("no/such/folder/r.qrp")));
    ADD_FAILURE() << "saved";
  } catch (const ReportError& e) {
    EXPECT_TRUE(e.Message().contains(u"no/such/folder/r.qrp")) << e.what();
    EXPECT_TRUE(e.Message().contains(u"a pasta não existe")) << e.what();
  }
}

namespace {

// The report saved as a PDF or as a prepared report.
void SaveAs(const PreparedReport& r, const QString& name, bool pdf) {
  if (pdf)
    SavePdf(r, name);
  else
    SavePrepared(r, name);
}

}  // namespace

// A saved report or a PDF written through a link: followed only as the
// kernel's protected-links rule allows, whatever the machine's setting.
// Another user's link in a sticky folder writable by all (/tmp) is refused by
// name, its file untouched; a link that is followed stays, its file replaced.
TEST(ReportFile, WritesThroughALinkOnlyAsTheProtectedLinksRuleAllows) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root";
  QTemporaryDir dir;
  Prepared p(3);
  const std::string root = dir.path().toStdString();
  const std::string secret = root + "/segredo";
  qjv_testing::MakeFolder(root + "/tmp", 01777);
  WriteBytes(QString::fromStdString(secret), "segredo\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0640), 0);
  for (const char* name : {"rel.qrp", "rel.pdf"}) {
    SCOPED_TRACE(name);
    const std::string link = root + "/tmp/" + name;
    qjv_testing::MakeLink(secret, link, qjv_testing::kNobody);
    try {
      SaveAs(*p.r, QString::fromStdString(link), QString::fromLatin1(name).endsWith(u".pdf"));
      ADD_FAILURE() << "written through the link";
    } catch (const ReportError& e) {
      EXPECT_TRUE(e.Message().contains(QString::fromStdString("\"" + link + "\""))) << e.what();
      EXPECT_TRUE(e.Message().contains(QString::fromUtf8("de outro usuário numa pasta compartilhada"))) << e.what();
    }
    EXPECT_EQ(ReadBytes(QString::fromStdString(secret)), "segredo\n");
  }
  // this user's own link there is followed: it stays, and its file is replaced whole
  for (const char* name : {"meu.qrp", "meu.pdf"}) {
    SCOPED_TRACE(name);
    const std::string own = root + "/tmp/" + name;
    qjv_testing::MakeLink(secret, own, 0);
    const QString secretName = QString::fromStdString(secret);
    const bool pdf = QString::fromLatin1(name).endsWith(u".pdf");
    SaveAs(*p.r, QString::fromStdString(own), pdf);
    if (pdf)
      EXPECT_EQ(rpt_test::PdfInfo(secretName, QStringLiteral("Pages")), QString::number(p.r->PageCount()));
    else
      EXPECT_EQ(LoadPrepared(secretName)->PageCount(), p.r->PageCount());
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(own, error), secret) << "not the link it was: " << error.message();
  }
  EXPECT_EQ(rpt_test::Entries(QString::fromStdString(root + "/tmp")),
            (QStringList{"meu.pdf", "meu.qrp", "rel.pdf", "rel.qrp"}));
}

// Another user flips the name chosen, in a folder of /tmp's kind, between
// missing and a link of theirs to files of root's elsewhere (one there, one a
// new file would make) while the report and the PDF are saved to it, again
// and again. The link's files are never made or written: each save either
// puts a file of root's at the name itself or is refused with the links
// rule's reason (or because the file changed), and leaves no temporary file.
TEST(ReportFile, ANameSwappedForAnotherUsersLinkDuringTheWriteIsNeverFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root";
  QTemporaryDir dir;
  Prepared p(23);
  const std::string root = dir.path().toStdString();
  ASSERT_EQ(::chmod(root.c_str(), 0711), 0);  // the other user reaches the shared folder
  qjv_testing::MakeFolder(root + "/tmp", 01777);
  qjv_testing::MakeFolder(root + "/segredo", 0700);
  const QString old = QString::fromStdString(root + "/segredo/antigo");
  const QString fresh = QString::fromStdString(root + "/segredo/novo");
  WriteBytes(old, "segredo\n");
  const QString link = QString::fromStdString(root + "/tmp/rel");
  for (const bool pdf : {false, true}) {
    SCOPED_TRACE(pdf ? "pdf" : "qrp");
    qjv_testing::LinkFlipper flipper(link.toStdString(), {old.toStdString(), fresh.toStdString()});
    ASSERT_TRUE(flipper.Started()) << "the other user's process did not start";
    int refused = 0;
    for (int round = 0; round < (pdf ? 100 : 400) && !HasFailure(); ++round) {
      try {
        SaveAs(*p.r, link, pdf);
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &st), 0) << std::strerror(errno);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0) << "not root's own file at the name";
        const QByteArray bytes = ReadBytes(link);
        EXPECT_TRUE(pdf ? bytes.startsWith("%PDF") && bytes.endsWith("%%EOF\n") : bytes.startsWith("QJV-RELATORIO\n"));
        ASSERT_TRUE(QFile::remove(link));
      } catch (const ReportError& e) {
        ++refused;
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Não foi possível gravar %1 \"%2\": ")
                                               .arg(pdf ? QStringLiteral("o PDF") : QStringLiteral("o relatório"), link)))
            << e.what();
        EXPECT_TRUE(e.Message().contains(u"de outro usuário numa pasta compartilhada") ||
                    e.Message().contains(u"o arquivo foi trocado por outro durante a operação"))
            << e.what();
      }
      EXPECT_EQ(ReadBytes(old), "segredo\n");
      EXPECT_EQ(rpt_test::Entries(QString::fromStdString(root + "/segredo")), QStringList{"antigo"});
    }
    EXPECT_GT(refused, 0) << "the other user's link was never met";
    const QStringList left = rpt_test::Entries(QString::fromStdString(root + "/tmp"));
    EXPECT_TRUE(left.isEmpty() || left == QStringList{"rel"}) << left.join(u' ').toStdString();
  }
}

// A saved report or a PDF written over a file of another user keeps that
// file's owner, group and mode, as a write in place would.
TEST(ReportFile, AReplacedFileKeepsItsOwnerAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  QTemporaryDir dir;
  Prepared p(23);  // three pages
  for (const bool pdf : {false, true}) {
    SCOPED_TRACE(pdf ? "pdf" : "qrp");
    const QString file = dir.filePath(pdf ? QStringLiteral("r.pdf") : QStringLiteral("r.qrp"));
    const QByteArray path = QFile::encodeName(file);
    WriteBytes(file, "an older file");
    ASSERT_EQ(::chown(path.constData(), qjv_testing::kNobody, qjv_testing::kNobody), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(path.constData(), 0640), 0) << std::strerror(errno);
    SaveAs(*p.r, file, pdf);
    struct stat st {};
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, qjv_testing::kNobody);
    EXPECT_EQ(st.st_gid, qjv_testing::kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (pdf)
      EXPECT_EQ(rpt_test::PdfInfo(file, QStringLiteral("Pages")), QStringLiteral("3"));
    else
      EXPECT_EQ(LoadPrepared(file)->PageCount(), 3);
  }
  EXPECT_EQ(rpt_test::Entries(dir.path()), (QStringList{"r.pdf", "r.qrp"}));
}

// A FIFO or a device named for a saved report or a PDF is refused by its
// entry, never opened: opening a device may act on it (a serial line's
// control lines, a watchdog) and opening a FIFO wakes a writer waiting there.
TEST(ReportFile, AFifoOrDeviceNamedForAWriteIsRefusedUnopened) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device needs root";
  QTemporaryDir dir;
  Prepared p(3);
  const QString fifo = dir.filePath(QStringLiteral("fila"));
  const QString device = dir.filePath(QStringLiteral("nulo"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0) << std::strerror(errno);
  ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 3)), 0) << std::strerror(errno);
  const qjv::posix::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch.valid()) << std::strerror(errno);
  for (const QString& name : {fifo, device}) {
    ASSERT_GE(::inotify_add_watch(watch.get(), QFile::encodeName(name).constData(), IN_OPEN), 0) << std::strerror(errno);
    for (const bool pdf : {false, true}) {
      SCOPED_TRACE(name.toStdString() + (pdf ? " pdf" : " qrp"));
      try {
        SaveAs(*p.r, name, pdf);
        ADD_FAILURE() << "written";
      } catch (const ReportError& e) {
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("\"%1\": não é um arquivo comum").arg(name))) << e.what();
      }
      char events[4096];
      EXPECT_LT(::read(watch.get(), events, sizeof events), 0) << "opened";
    }
  }
}

// A saved report or a PDF whose folder is missing, named directly or through
// a link that leads into it: the message names the file chosen and says the
// folder is missing (not a full disk).
TEST(ReportFile, AWriteIntoAMissingFolderSaysSo) {
  QTemporaryDir dir;
  Prepared p(3);
  const QString nowhere = dir.filePath(QStringLiteral("sem/pasta/r"));
  ASSERT_TRUE(QFile::link(nowhere, dir.filePath(QStringLiteral("link"))));
  for (const QString& name : {nowhere, dir.filePath(QStringLiteral("link"))}) {
    for (const bool pdf : {false, true}) {
      SCOPED_TRACE(name.toStdString() + (pdf ? " pdf" : " qrp"));
      try {
        SaveAs(*p.r, name, pdf);
        ADD_FAILURE() << "written";
      } catch (const ReportError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Não foi possível gravar %1 \"%2\": a pasta não existe")
                                   .arg(pdf ? QStringLiteral("o PDF") : QStringLiteral("o relatório"), name));
      }
    }
  }
  EXPECT_EQ(rpt_test::Entries(dir.path()), QStringList{"link"});
}

TEST(ReportFile, AlteredContentWithAValidChecksumIsRefusedOrReadSafely) {
  // A file made to pass the checksum: every count and index is still checked,
  // so a changed byte gives an error or a readable report, never a crash.
  QTemporaryDir dir;
  Prepared p(23);
  const QByteArray bytes = SavedBytes(*p.r, dir.filePath(QStringLiteral("good.qrp")));
  ASSERT_FALSE(bytes.isEmpty());
  const qsizetype head = 14, hash = 32;
  const QString name = dir.filePath(QStringLiteral("changed.qrp"));
  int refused = 0;
  for (qsizetype at = head; at < bytes.size() - hash; at += 3) {
    QByteArray changed = bytes.left(bytes.size() - hash);
    changed[at] = char(changed[at] ^ (at % 2 ? 0x80 : 0x7f));
    changed += QCryptographicHash::hash(changed, QCryptographicHash::Sha256);
    WriteBytes(name, changed);
    try {
      const auto r = LoadPrepared(name);
      for (int i = 0; i < r->PageCount(); ++i) Render(*r, i);
    } catch (const ReportError&) {
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
}

TEST(ReportPdf, HoldsTheTextsRowsAndPageNumbers) {
  QTemporaryDir dir;
  Prepared p(23);
  const QString pdf = dir.filePath(QStringLiteral("r.pdf"));
  SavePdf(*p.r, pdf);
  const QString text = rpt_test::PdfText(pdf);
  for (const char* s : {"Cabeçalho", "preenchido", "Coluna A", "row-0000;", "row-0022;", "b=220", "Página 1 de 3",
                        "Página 3 de 3", "Fim"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s << "\n" << text.toStdString();
  EXPECT_EQ(text.count(u'\f'), 3);  // pages
  EXPECT_THROW(SavePdf(*p.r, dir.filePath(QStringLiteral("no/such/folder/r.pdf"))), ReportError);
}

TEST(ReportPdf, PrintsThePageRangeAsked) {
  QTemporaryDir dir;
  Prepared p(23);  // three pages
  struct Case {
    int from, to;
    QStringList pages;  // the page numbers printed
  } cases[] = {{0, 0, {"1", "2", "3"}}, {2, 3, {"2", "3"}}, {2, 2, {"2"}}, {3, 9, {"3"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from * 10 + c.to);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = dir.filePath(QStringLiteral("r%1-%2.pdf").arg(c.from).arg(c.to));
    printer.setOutputFileName(pdf);
    PrintReport(*p.r, printer, c.from, c.to);
    const QString text = rpt_test::PdfText(pdf);
    EXPECT_EQ(text.count(u'\f'), c.pages.size());
    for (const char* n : {"1", "2", "3"}) {
      EXPECT_EQ(text.contains(QStringLiteral("Página %1 de 3").arg(QLatin1String(n))), c.pages.contains(QLatin1String(n)))
          << n;
    }
  }
}

// A preview of the test's own (not deleted on close), 700 by 600, shown.
bool ShowOnScreen(ReportPreview& preview) {
  preview.setAttribute(Qt::WA_DeleteOnClose, false);
  preview.resize(700, 600);
  preview.show();
  return QTest::qWaitForWindowExposed(&preview);
}

// Placed partly off the screen (where a window manager may put a new
// window), the preview is moved, not resized, until all of it is on screen.
TEST(ReportPreview, APlaceOffTheScreenIsMovedOntoIt) {
  Prepared p(23);
  ReportPreview preview(p.r);
  preview.setAttribute(Qt::WA_DeleteOnClose, false);
  const QRect available = preview.screen()->availableGeometry();
  preview.resize(available.width() / 2, available.height() / 2);  // kept at least as wide as its toolbar
  const QSize size = preview.size();
  preview.move(available.right() - size.width() / 2, available.bottom() - size.height() / 2);
  preview.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
  // along each side: within the area, or from its start when longer
  const auto onScreen = [&] {
    const QRect f = preview.frameGeometry();
    const auto side = [](int start, int length, int low, int extent) {
      return length <= extent ? start >= low && start + length <= low + extent : start == low;
    };
    return side(f.x(), f.width(), available.x(), available.width()) &&
           side(f.y(), f.height(), available.y(), available.height());
  };
  EXPECT_TRUE(QTest::qWaitFor(onScreen)) << "frame at " << preview.frameGeometry().x() << ","
                                         << preview.frameGeometry().y();
  EXPECT_EQ(preview.size(), size) << "resized";
}

TEST(ReportPreview, DrawsOnlyThePagesInView) {
  Prepared p(1100);  // 101 pages
  ReportPreview preview(p.r);
  ASSERT_TRUE(ShowOnScreen(preview));
  PageView* view = preview.View();
  view->viewport()->repaint();
  const qint64 first = view->PagesDrawn();
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 4);
  view->ShowPage(60);
  view->viewport()->repaint();
  EXPECT_EQ(view->CurrentPage(), 60);
  EXPECT_LE(view->PagesDrawn() - first, 4);

  view->FitWidth();
  const double width = view->Zoom() * 100 * view->logicalDpiX() / 25.4;
  EXPECT_NEAR(width, view->viewport()->width() - 24, 2);
  view->FitPage();
  EXPECT_LE(view->Zoom() * 100 * view->logicalDpiY() / 25.4, view->viewport()->height());
  const double fit = view->Zoom();
  view->ZoomIn();
  EXPECT_GT(view->Zoom(), fit);
  view->ZoomOut();
  EXPECT_NEAR(view->Zoom(), fit, 1e-9);
}

TEST(ReportPreview, FindShowsEachMatchInTurn) {
  Prepared p(23);
  ReportPreview preview(p.r);
  ASSERT_TRUE(ShowOnScreen(preview));
  PageView* view = preview.View();

  ASSERT_TRUE(preview.FindNext(QStringLiteral("ROW-0020;")));  // any case, on a later page
  ASSERT_TRUE(view->Match());
  EXPECT_EQ(view->Match()->page, 2);
  EXPECT_EQ(view->CurrentPage(), 2);
  EXPECT_DOUBLE_EQ(view->Match()->rect.top(), 20 + 5 + 2 * 5);  // third row under the column header

  // "b=1" is in rows 1 and 10 to 19: next goes on from the last match, then wraps round
  QList<int> pages;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(preview.FindNext(QStringLiteral("b=1")));
    pages << view->Match()->page;
  }
  // a new text starts on the page in view (rows 18, 19), then wraps to pages 0 and 1
  EXPECT_EQ(pages, (QList<int>{2, 2, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2}));
  // a text on no page leaves nothing marked, and the view where it was
  ASSERT_TRUE(view->Match());
  const int shown = view->CurrentPage();
  EXPECT_FALSE(preview.FindNext(QStringLiteral("not in the report")));
  EXPECT_FALSE(view->Match());
  EXPECT_EQ(view->CurrentPage(), shown);
  EXPECT_FALSE(ReportPreview::HelpText().isEmpty());
}

TEST(ReportPreview, FindGoesOnWhenSeveralPagesAreInView) {
  Prepared p(23);  // three pages, all in view when zoomed out
  ReportPreview preview(p.r);
  ASSERT_TRUE(ShowOnScreen(preview));
  preview.View()->SetZoom(0.2);
  ASSERT_EQ(preview.View()->verticalScrollBar()->maximum(), 0);
  // "b=1" is in rows 1 and 10 to 19: each of the 11 matches once, then round again
  QList<std::pair<int, qsizetype>> seen;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(preview.FindNext(QStringLiteral("b=1")));
    seen << std::pair(preview.View()->Match()->page, preview.View()->Match()->slot);
    EXPECT_EQ(preview.View()->CurrentPage(), seen.back().first);
  }
  const std::set<std::pair<int, qsizetype>> distinct(seen.begin(), seen.begin() + 11);
  EXPECT_EQ(distinct.size(), 11u);
  EXPECT_EQ(seen[11], seen[0]);
}

TEST(ReportPreview, LoadReplacesThePagesOnlyWhenTheFileIsGood) {
  QTemporaryDir dir;
  Prepared small(3), big(23);
  ReportPreview preview(small.r);
  preview.setAttribute(Qt::WA_DeleteOnClose, false);
  QString error;
  ASSERT_TRUE(preview.SaveTo(dir.filePath(QStringLiteral("big.qrp")), &error)) << error.toStdString();
  ReportPreview other(big.r);
  other.setAttribute(Qt::WA_DeleteOnClose, false);
  ASSERT_TRUE(other.SaveTo(dir.filePath(QStringLiteral("big.qrp")), &error));
  ASSERT_TRUE(preview.LoadFrom(dir.filePath(QStringLiteral("big.qrp")), &error)) << error.toStdString();
  EXPECT_EQ(preview.View()->Report()->PageCount(), 3);
  EXPECT_FALSE(preview.LoadFrom(dir.filePath(QStringLiteral("absent.qrp")), &error));
  EXPECT_TRUE(error.contains(u"absent.qrp"));
  EXPECT_EQ(preview.View()->Report()->PageCount(), 3);  // what was shown stays
}

namespace {

// A preview whose dialogs answer from the test and whose messages are kept.
class QuietPreview : public ReportPreview {
 public:
  using ReportPreview::ReportPreview;
  QString openName, saveName, pdfName;
  QStringList messages;
  QList<bool> errors;  // each message shown as an error

 protected:
  QString ChooseFileToOpen() override { return openName; }
  QString ChooseFileToSave() override { return saveName; }
  bool ChoosePrinter(QPrinter& printer, int& from, int& to) override {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfName);
    from = to = 0;
    return true;
  }
  void ShowMessage(bool error, const QString& text) override {
    messages << text;
    errors << error;
  }
};

// A data source that runs out of memory when its rows are read.
class NoMemorySource : public RowsSource {
 public:
  using RowsSource::RowsSource;
  QString Value(qsizetype, int) const override { throw std::bad_alloc(); }
  std::shared_ptr<const ReportDataSource> Snapshot() const override {
    return std::shared_ptr<const ReportDataSource>(std::shared_ptr<void>(), this);  // rows read when filled
  }
};

void MakeSparse(const QString& path, const QByteArray& head, qint64 size) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(head);
  ASSERT_TRUE(f.resize(size)) << path.toStdString();  // no disk used: only the size matters
}

// The descriptors this process has open.
std::set<QString> OpenDescriptors() {
  const QStringList names = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  return {names.begin(), names.end()};
}

}  // namespace

TEST(ReportInputFiles, FifoFolderOrOversizeFileRefusedByNameAtOnce) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("fila"));
  rpt_test::Fifo guard(fifo);
  ASSERT_TRUE(guard.Made());
  const QString bigTemplate = dir.filePath(QStringLiteral("grande.lrf"));
  MakeSparse(bigTemplate, "<report version=\"1\">", kMaxTemplateBytes + 1);
  const QString bigPicture = dir.filePath(QStringLiteral("grande.png"));
  QByteArray png;
  {
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    QImage(4, 4, QImage::Format_RGB32).save(&b, "PNG");
  }
  MakeSparse(bigPicture, png, kMaxPictureBytes + 1);
  const QString bigReport = dir.filePath(QStringLiteral("grande.qrp"));
  MakeSparse(bigReport, QByteArray("QJV-RELATORIO\n", 14), qint64(1) << 42);  // beyond any machine's memory

  ReportObject pic;
  pic.name = QStringLiteral("Picture2");
  const std::function<void(const QString&)> readers[] = {
      [](const QString& f) { ReadTemplate(f); },
      [&pic](const QString& f) { pic.LoadPicture(f); },
      [](const QString& f) { LoadPrepared(f); },
  };
  struct Case {
    int reader;
    QString file;
    QStringList expected;
  } cases[] = {
      {0, fifo, {"modelo de relatório", "não é um arquivo comum"}},
      {1, fifo, {"Picture2", "não é um arquivo comum"}},
      {2, fifo, {"não é um arquivo comum"}},
      {0, dir.path(), {"é uma pasta"}},
      {1, dir.path(), {"é uma pasta"}},
      {2, dir.path(), {"é uma pasta"}},
      {0, bigTemplate, {"1.048.577 bytes", "limite"}},
      {1, bigPicture, {"Picture2", "67.108.865 bytes", "limite"}},
      {2, bigReport, {"4.398.046.511.104 bytes", "limite"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    SCOPED_TRACE(c.reader);
    const std::set<QString> open = OpenDescriptors();
    try {
      readers[c.reader](c.file);
      ADD_FAILURE() << "read";
    } catch (const ReportError& e) {
      EXPECT_TRUE(e.Message().contains(c.file)) << e.what();
      for (const QString& s : c.expected) EXPECT_TRUE(e.Message().contains(s)) << e.what();
    }
    EXPECT_FALSE(guard.Rescued()) << "waited for a writer";
    EXPECT_EQ(OpenDescriptors(), open) << "a refused file left open";
  }
}

// Errors the engine has no words of its own for still reach the user in
// Portuguese, not in the C library's English.
TEST(ReportInputFiles, SystemErrorsReadInPortuguese) {
  for (int error : {EISDIR, ENOMEM, EMFILE, EFBIG, ENXIO, EBUSY, EXDEV}) {
    SCOPED_TRACE(error);
    const QString text = SystemErrorText(error);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.contains(QString::fromLocal8Bit(std::strerror(error)))) << text.toStdString();
  }
}

TEST(ReportPreview, FailuresInTheButtonsBecomeMessagesNamingTheFile) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("fila.qrp"));
  rpt_test::Fifo guard(fifo);
  ASSERT_TRUE(guard.Made());
  NoMemorySource source({"A", "B"}, Rows(23));
  Report report;
  report.SetTemplate(ParseTemplate(kTemplate, QStringLiteral("t.lrf")));
  report.SetDataSource(QStringLiteral("Rows"), &source);
  report.PrepareReport();
  QuietPreview preview(report.Prepared());
  ASSERT_TRUE(ShowOnScreen(preview));
  preview.View()->viewport()->repaint();  // page 1's rows fail: the page says so

  const QString missing = dir.filePath(QStringLiteral("sem/pasta/r.qrp"));
  const QString saved = dir.filePath(QStringLiteral("r.qrp"));
  preview.findChild<QLineEdit*>()->setText(QStringLiteral("row-0020"));
  struct Case {
    const char* what;
    std::function<void()> click;
    QStringList expected;
  } cases[] = {
      {"open a FIFO", [&] { preview.openName = fifo; preview.LoadClicked(); }, {fifo, "não é um arquivo comum"}},
      {"open a folder", [&] { preview.openName = dir.path(); preview.LoadClicked(); }, {dir.path(), "é uma pasta"}},
      {"save onto a FIFO", [&] { preview.saveName = fifo; preview.SaveClicked(); }, {fifo, "não é um arquivo comum"}},
      {"save onto a folder", [&] { preview.saveName = dir.path(); preview.SaveClicked(); }, {dir.path(), "é uma pasta"}},
      {"print into a FIFO", [&] { preview.pdfName = fifo; preview.PrintClicked(); }, {fifo, "não é um arquivo comum"}},
      {"save without memory", [&] { preview.saveName = saved; preview.SaveClicked(); }, {saved, "memória"}},
      {"find without memory", [&] { preview.FindClicked(); }, {"row-0020", "memória"}},
      {"print without memory", [&] { preview.pdfName = saved + ".pdf"; preview.PrintClicked(); }, {"r.qrp.pdf", "memória"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    preview.messages.clear();
    c.click();
    ASSERT_EQ(preview.messages.size(), 1);
    for (const QString& s : c.expected) EXPECT_TRUE(preview.messages[0].contains(s)) << preview.messages[0].toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(preview.View()->Report(), report.Prepared());  // what was shown stays
  }
  EXPECT_FALSE(QFile::exists(saved));
  EXPECT_FALSE(guard.Rescued()) << "waited for a writer";

  // a saved report that was not ours keeps the one shown, and the message says why
  preview.openName = missing;
  preview.messages.clear();
  preview.LoadClicked();
  ASSERT_EQ(preview.messages.size(), 1);
  EXPECT_TRUE(preview.messages[0].contains(missing)) << preview.messages[0].toStdString();
  EXPECT_TRUE(preview.messages[0].contains(u"não existe")) << preview.messages[0].toStdString();
}

// The progress is told before the first page and after each; a stop at any
// of those points writes no PDF: a file of that name keeps its bytes, and no
// temporary file is left beside it.
TEST(ReportPdf, ProgressTellsEveryPageAndAStopWritesNothing) {
  QTemporaryDir dir;
  Prepared p(23);  // three pages
  const QString pdf = dir.filePath(QStringLiteral("r.pdf"));
  const QByteArray older = "%PDF- an older file";
  struct Case {
    const char* what;
    int from, to;
    int stopAt;  // pages printed when the progress answers false; -1: never
    bool existing;
    int pages;   // to print
  } cases[] = {
      {"whole, a new file", 0, 0, -1, false, 3},
      {"whole, over a file", 0, 0, -1, true, 3},
      {"pages 2 to 3", 2, 3, -1, true, 2},
      {"stopped before the first page", 0, 0, 0, true, 3},
      {"stopped after page 2, no file", 0, 0, 2, false, 3},
      {"stopped after page 2, over a file", 0, 0, 2, true, 3},
      {"stopped after the last page", 0, 0, 3, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(pdf);
    if (c.existing) WriteBytes(pdf, older);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    QList<std::pair<int, int>> told;
    const bool whole = PrintReport(*p.r, printer, c.from, c.to, [&](int printed, int total) {
      told << std::pair(printed, total);
      return printed != c.stopAt;
    });
    EXPECT_EQ(whole, c.stopAt < 0);
    QList<std::pair<int, int>> expected;
    for (int i = 0; i <= (c.stopAt < 0 ? c.pages : c.stopAt); ++i) expected << std::pair(i, c.pages);
    EXPECT_EQ(told, expected);
    if (whole) {
      EXPECT_EQ(rpt_test::PdfInfo(pdf, QStringLiteral("Pages")), QString::number(c.pages));
      EXPECT_TRUE(rpt_test::PdfText(pdf).contains(u"Página 3 de 3"));
    } else if (c.existing) {
      EXPECT_EQ(ReadBytes(pdf), older);
    }
    EXPECT_EQ(rpt_test::Entries(dir.path()), whole || c.existing ? QStringList{"r.pdf"} : QStringList{});
  }
}

// The PDF keeps what the print dialog chose for it: grey scale turns the
// green rectangle of page 1 grey.
TEST(ReportPdf, KeepsTheGreyScaleChosenInTheDialog) {
  QTemporaryDir dir;
  Prepared p(3);
  for (const bool grey : {false, true}) {
    SCOPED_TRACE(grey);
    const QString pdf = dir.filePath(QStringLiteral("r%1.pdf").arg(grey));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setColorMode(grey ? QPrinter::GrayScale : QPrinter::Color);
    ASSERT_TRUE(PrintReport(*p.r, printer));
    EXPECT_EQ(printer.outputFileName(), pdf);
    // page 1 at 254 dpi, 10 pixels a millimetre: the rectangle spans (10..90, 36..39) mm
    QProcess render;
    render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("254"), QStringLiteral("-f"),
                                              QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                              QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf,
                                              dir.filePath(QStringLiteral("page"))});
    ASSERT_TRUE(render.waitForFinished(60000)) << "pdftoppm (poppler-utils) did not run";
    const QImage page(dir.filePath(QStringLiteral("page.png")));
    ASSERT_FALSE(page.isNull());
    const QColor box = page.pixelColor(500, 375);
    if (grey) {
      EXPECT_TRUE(box.red() == box.green() && box.green() == box.blue()) << box.name().toStdString();
    } else {
      EXPECT_EQ(box, QColor(0, 255, 0)) << box.name().toStdString();
    }
  }
}

// A print that fails half-way (no memory for a page's rows, a folder that is
// not there) leaves the file it would replace as it was, and nothing beside it.
TEST(ReportPdf, AFailedPrintLeavesTheFileItWouldReplace) {
  QTemporaryDir dir;
  NoMemorySource source({"A", "B"}, Rows(23));
  Report report;
  report.SetTemplate(ParseTemplate(kTemplate, QStringLiteral("t.lrf")));
  report.SetDataSource(QStringLiteral("Rows"), &source);
  report.PrepareReport();
  const QString pdf = dir.filePath(QStringLiteral("r.pdf"));
  const QByteArray older = "%PDF- an older file";
  WriteBytes(pdf, older);
  EXPECT_THROW(SavePdf(*report.Prepared(), pdf), std::bad_alloc);
  EXPECT_EQ(ReadBytes(pdf), older);
  EXPECT_EQ(rpt_test::Entries(dir.path()), QStringList{"r.pdf"});

  Prepared p(3);
  const QString nowhere = dir.filePath(QStringLiteral("sem/pasta/r.pdf"));
  try {
    SavePdf(*p.r, nowhere);
    ADD_FAILURE() << "written";
  } catch (const ReportError& e) {
    EXPECT_TRUE(e.Message().contains(nowhere)) << e.what();
    EXPECT_TRUE(e.Message().contains(u"a pasta não existe")) << e.what();
  }
}

// Printing from the preview shows "page N of M" over it, window-modal, with
// the event loop turning between pages (the preview repaints, Cancelar
// answers, no wait cursor over the button). Cancelar stops at the next page:
// the PDF chosen is not written and the message says so; printed whole, the
// progress reaches the last page and the PDF has every page. (Every page
// shown here, so that the test sees each; the pace has its own test.)
TEST(ReportPreview, PrintShowsItsProgressAndCancelarWritesNothing) {
  QTemporaryDir dir;
  Prepared p(1100);  // 101 pages
  QuietPreview preview(p.r);
  preview.SetProgressPace(std::chrono::milliseconds(0));
  ASSERT_TRUE(ShowOnScreen(preview));
  PageView* view = preview.View();
  preview.pdfName = dir.filePath(QStringLiteral("r.pdf"));
  const QByteArray older = "%PDF- an older file";
  WriteBytes(preview.pdfName, older);
  {
    rpt_test::PrintWatcher watch(&preview, 3);
    qint64 drawnBefore = -1, drawnAfter = -1;
    watch.onLook = [&](const QProgressDialog& dialog) {
      if (drawnBefore < 0 && dialog.value() == 1) {
        drawnBefore = view->PagesDrawn();
        view->viewport()->update();
      } else if (drawnBefore >= 0) {
        drawnAfter = view->PagesDrawn();
      }
    };
    preview.PrintClicked();
    EXPECT_TRUE(watch.clicked);
    EXPECT_TRUE(watch.shownModal);
    EXPECT_FALSE(watch.busyCursor);
    EXPECT_EQ(watch.maximum, 101);
    EXPECT_EQ(watch.value, 3);
    ASSERT_FALSE(watch.labels.isEmpty());
    EXPECT_EQ(watch.labels.front(), QStringLiteral("Imprimindo a página 1 de 101"));
    EXPECT_EQ(watch.labels.back(), QStringLiteral("Imprimindo a página 4 de 101"));
    EXPECT_GT(drawnAfter, drawnBefore) << "the preview did not repaint while printing";
  }
  ASSERT_EQ(preview.messages.size(), 1);
  EXPECT_EQ(preview.errors, QList<bool>{false});
  EXPECT_EQ(preview.messages[0], QStringLiteral("A impressão foi cancelada: nada foi gravado em \"%1\".").arg(preview.pdfName));
  EXPECT_EQ(ReadBytes(preview.pdfName), older);
  EXPECT_EQ(rpt_test::Entries(dir.path()), QStringList{"r.pdf"});
  EXPECT_EQ(preview.findChild<QProgressDialog*>(), nullptr);

  preview.messages.clear();
  {
    rpt_test::PrintWatcher watch(&preview);
    preview.PrintClicked();
    EXPECT_EQ(watch.value, 101);
    EXPECT_EQ(watch.maximum, 101);
    ASSERT_FALSE(watch.labels.isEmpty());
    EXPECT_EQ(watch.labels.back(), QStringLiteral("Imprimindo a página 101 de 101"));
  }
  EXPECT_TRUE(preview.messages.isEmpty()) << preview.messages.join('\n').toStdString();
  EXPECT_EQ(rpt_test::PdfInfo(preview.pdfName, QStringLiteral("Pages")), QStringLiteral("101"));
  EXPECT_TRUE(rpt_test::PdfPageText(preview.pdfName, 101).contains(u"Página 101 de 101"));
  EXPECT_EQ(rpt_test::Entries(dir.path()), QStringList{"r.pdf"});
}

// The print's dialog is not redrawn at every page: at the first and the last
// and at most once an interval between them (a clock that moves 10 ms a page
// here, so the pages shown are known); Cancelar, clicked while a page is
// shown, stops the print before the next page.
TEST(ReportPreview, PrintShowsItsProgressAtItsPace) {
  using std::chrono::milliseconds;
  QTemporaryDir dir;
  Prepared p(1100);  // 101 pages
  QuietPreview preview(p.r);
  ASSERT_TRUE(ShowOnScreen(preview));
  preview.pdfName = dir.filePath(QStringLiteral("r.pdf"));
  const auto label = [](int page) { return QStringLiteral("Imprimindo a página %1 de 101").arg(page); };
  QStringList everyPage, everyFifth;
  for (int page = 1; page <= 101; ++page) everyPage << label(page);
  for (int page = 1; page <= 101; page += 5) everyFifth << label(page);
  int ticks = 0;  // pages told to the dialog: one clock reading each
  const ReportPreview::Clock pageClock = [&] {
    return std::chrono::steady_clock::time_point(milliseconds(10) * ticks++);
  };
  struct Case {
    const char* what;
    milliseconds interval;
    bool fakeClock;
    int cancelAt;
    QStringList labels;
    int value;
  } cases[] = {
      {"every page", milliseconds(0), false, -1, everyPage, 101},
      {"first and last only", std::chrono::hours(24), false, -1, {label(1), label(101)}, 101},
      {"every 50 ms", milliseconds(50), true, -1, everyFifth, 101},
      {"cancelled while page 5 is shown", milliseconds(50), true, 3, {label(1), label(6)}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ticks = 0;
    if (c.fakeClock)
      preview.SetProgressPace(c.interval, pageClock);
    else
      preview.SetProgressPace(c.interval);
    preview.messages.clear();
    rpt_test::PrintWatcher watch(&preview, c.cancelAt);
    preview.PrintClicked();
    EXPECT_EQ(watch.labels, c.labels);
    EXPECT_EQ(watch.value, c.value);
    EXPECT_EQ(watch.maximum, 101);
    if (c.cancelAt >= 0) {
      EXPECT_TRUE(watch.clicked);
      EXPECT_EQ(ticks, c.value + 1) << "pages printed after Cancelar";
      EXPECT_EQ(preview.messages,
                QStringList{QStringLiteral("A impressão foi cancelada: nada foi gravado em \"%1\".").arg(preview.pdfName)});
    } else {
      EXPECT_TRUE(preview.messages.isEmpty()) << preview.messages.join('\n').toStdString();
      EXPECT_EQ(rpt_test::PdfInfo(preview.pdfName, QStringLiteral("Pages")), QStringLiteral("101"));
    }
  }
}

TEST(ReportPreview, ButtonsPageBoxAndKeysMoveByPages) {
  Prepared p(1100);  // 101 pages
  ReportPreview preview(p.r);
  ASSERT_TRUE(ShowOnScreen(preview));
  PageView* view = preview.View();
  auto* box = preview.findChild<QSpinBox*>(QStringLiteral("NumeroPagina"));
  auto* count = preview.findChild<QLabel*>(QStringLiteral("TotalPaginas"));
  ASSERT_NE(box, nullptr);
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->text(), QStringLiteral("de 101"));
  for (const char* how : {"Home", "End", "Page Up", "Page Down"}) EXPECT_TRUE(ReportPreview::HelpText().contains(how)) << how;
  const auto button = [&](const char* name) {
    return [&preview, name] {
      QAction* a = preview.findChild<QAction*>(QString::fromLatin1(name));
      ASSERT_NE(a, nullptr) << name;
      a->trigger();
    };
  };
  const auto key = [view](Qt::Key k) { return [view, k] { QTest::keyClick(view, k); }; };
  const auto type = [box](const char* number) {
    return [box, number] {
      box->selectAll();
      QTest::keyClicks(box, QString::fromLatin1(number));
      QTest::keyClick(box, Qt::Key_Enter);
    };
  };
  // the page whose top is at the top of the view, from the scroll bar alone
  const auto pageAtTop = [view] {
    const double step = view->Zoom() * 100 * view->logicalDpiY() / 25.4 + 12;
    return int(std::lround(view->verticalScrollBar()->value() / step));
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    int page;  // 0-based
  } steps[] = {
      {"End", key(Qt::Key_End), 100},      {"Home", key(Qt::Key_Home), 0},
      {"PgDn", key(Qt::Key_PageDown), 1},  {"PgDn", key(Qt::Key_PageDown), 2},
      {"PgUp", key(Qt::Key_PageUp), 1},    {"last", button(">|"), 100},
      {"previous", button("<"), 99},       {"previous", button("<"), 98},
      {"typed 50", type("50"), 49},        {"next", button(">"), 50},
      {"first", button("|<"), 0},          {"PgUp on the first", key(Qt::Key_PageUp), 0},
      {"typed 101", type("101"), 100},     {"PgDn on the last", key(Qt::Key_PageDown), 100},
      {"PgUp from the last", key(Qt::Key_PageUp), 99},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(view->CurrentPage(), s.page);
    EXPECT_EQ(box->value(), s.page + 1);
    // the last pages cannot scroll to the top of the view: they are in view at its end
    if (view->verticalScrollBar()->value() < view->verticalScrollBar()->maximum()) {
      EXPECT_EQ(pageAtTop(), s.page);
    } else {
      EXPECT_GE(s.page, 99);
    }
  }
  // with many pages in view the page asked for is the page shown, not the one at the middle
  view->SetZoom(0.1);
  ASSERT_GT(view->verticalScrollBar()->maximum(), 0);
  const Step far[] = {
      {"End at 10 %", key(Qt::Key_End), 100},      {"Home at 10 %", key(Qt::Key_Home), 0},
      {"last at 10 %", button(">|"), 100},         {"previous at 10 %", button("<"), 99},
      {"typed 98 at 10 %", type("98"), 97},        {"PgDn at 10 %", key(Qt::Key_PageDown), 98},
  };
  for (const Step& s : far) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(view->CurrentPage(), s.page);
    EXPECT_EQ(box->value(), s.page + 1);
  }
  view->ShowPage(50);
  // scrolled by hand, the box follows the page at the middle of the view
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() - 3 * (view->verticalScrollBar()->maximum() / 100));
  EXPECT_EQ(box->value(), view->CurrentPage() + 1);
  EXPECT_LT(box->value(), 100);
}

TEST(ReportPreview, FindMarksTheMatchedCharacters) {
  Prepared p(23);
  const PreparedReport& r = *p.r;
  // the box of an object on a page, from the page's own items
  const auto box = [&r](const TextMatch& m) {
    QRectF out;
    r.ForEachItem(m.page, [&](qsizetype slot, int object, const QRectF& rect, const ReportObject&, const QString&) {
      if (slot == m.slot && object == m.object) out = rect;
    });
    return out;
  };
  // how dark the page is inside a rectangle (mm), drawn at 10 pixels a millimetre
  const auto ink = [&r](int page, const QRectF& mm) {
    QImage img(int(r.page.width * 10), int(r.page.height * 10), QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter painter(&img);
    painter.scale(10, 10);
    DrawPage(painter, r, page);
    painter.end();
    int dark = 0;
    const QRect px = QRectF(mm.topLeft() * 10, mm.size() * 10).toAlignedRect() & img.rect();
    for (int y = px.top(); y <= px.bottom(); ++y)
      for (int x = px.left(); x <= px.right(); ++x) dark += qGray(img.pixel(x, y)) < 128;
    return dark;
  };
  struct Case {
    const char* needle;
    const char* object;  // whose box holds it
    double maxWidth;     // mm: about the word's width, far below the box's
  } cases[] = {
      {"Fim", "End", 10},          // left aligned, 80 mm box
      {"b=220", "CellB", 15},      // right aligned
      {"de 3", "Foot", 10},        // right aligned, after "Página 3 "
      {"Coluna B", "ColB", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needle);
    const auto m = r.Find(QString::fromUtf8(c.needle), std::nullopt);
    ASSERT_TRUE(m);
    QString name;
    r.ForEachItem(m->page, [&](qsizetype slot, int object, const QRectF&, const ReportObject& o, const QString&) {
      if (slot == m->slot && object == m->object) name = o.name;
    });
    EXPECT_EQ(name, QString::fromLatin1(c.object));
    const QRectF b = box(*m);
    EXPECT_TRUE(b.contains(m->rect)) << m->rect.x() << "," << m->rect.y() << " " << m->rect.width();
    EXPECT_GT(m->rect.width(), 1.0);
    EXPECT_LT(m->rect.width(), c.maxWidth);
    EXPECT_GT(ink(m->page, m->rect), 20);  // the mark lies over the word's ink
  }
  // "de 3" lies right of "Página 3" in the same right-aligned box, without overlap
  const auto word = r.Find(QStringLiteral("Página 3"), std::nullopt), tail = r.Find(QStringLiteral("de 3"), std::nullopt);
  ASSERT_TRUE(word && tail);
  EXPECT_LE(word->rect.right(), tail->rect.left() + 0.01);
  EXPECT_NEAR(tail->rect.right(), box(*tail).right() - 0.5, 0.3);

  // two matches in one text are found in turn, the second to the right
  const auto head = r.Find(QStringLiteral("e"), std::nullopt);  // "Cabeçalho"
  ASSERT_TRUE(head);
  const auto first = r.Find(QStringLiteral("e"), head);  // "preenchido"
  ASSERT_TRUE(first);
  EXPECT_EQ(first->start, 2);
  const auto second = r.Find(QStringLiteral("e"), first);
  ASSERT_TRUE(second);
  EXPECT_EQ(std::tie(second->page, second->slot, second->object), std::tie(first->page, first->slot, first->object));
  EXPECT_EQ(second->start, first->start + 1);
  EXPECT_GT(second->rect.left(), first->rect.left());
}

// Every button stays on the toolbar at the window's own size, whatever the page
// count, and the find box shows its whole placeholder.
TEST(ReportPreview, ToolBarKeepsEveryButtonAndTheFindBoxItsPlaceholder) {
  for (int rows : {3, 7 + 11 * 21739}) {  // one page; 21,740 pages
    SCOPED_TRACE(rows);
    Prepared p(rows);
    ReportPreview preview(p.r);
    preview.setAttribute(Qt::WA_DeleteOnClose, false);
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    EXPECT_GE(preview.width(), 900);
    auto* bar = preview.findChild<QToolBar*>(QStringLiteral("BarraRelatorio"));
    ASSERT_NE(bar, nullptr);
    int buttons = 0;
    for (QAction* a : bar->actions()) {
      if (a->isSeparator()) continue;
      SCOPED_TRACE(a->objectName().toStdString());
      QWidget* w = bar->widgetForAction(a);
      ASSERT_NE(w, nullptr);
      EXPECT_TRUE(w->isVisible());
      EXPECT_LE(w->geometry().right(), bar->contentsRect().right());
      ++buttons;
    }
    EXPECT_GE(buttons, 16);  // 14 buttons, the page box and its count, the find box
    for (QWidget* ext : bar->findChildren<QWidget*>(QStringLiteral("qt_toolbar_ext_button")))
      EXPECT_FALSE(ext->isVisible()) << "buttons in the overflow menu";
    auto* count = preview.findChild<QLabel*>(QStringLiteral("TotalPaginas"));
    EXPECT_EQ(count->text(), QStringLiteral("de %1").arg(p.r->PageCount()));
    auto* find = bar->findChild<QLineEdit*>();
    ASSERT_NE(find, nullptr);
    const int frame = find->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, find);
    // the edit draws its text inside the frame and 2 pixels of margin each side
    EXPECT_GE(find->width() - 2 * frame - 4, find->fontMetrics().horizontalAdvance(find->placeholderText()))
        << find->width();
  }
}

TEST(ReportPreview, LongWorkShowsTheBusyCursorUntilItEnds) {
  QTemporaryDir dir;
  const QString saved = dir.filePath(QStringLiteral("r.qrp"));
  {
    Prepared p(23);
    SavePrepared(*p.r, saved);
  }
  struct Case {
    const char* what;
    std::function<void(Prepared&, ReportPreview&)> work;  // fills rows through the enter event
  } cases[] = {
      {"prepare and show", [](Prepared& p, ReportPreview&) { delete p.report.ShowReport(); }},
      {"find", [](Prepared&, ReportPreview& v) { EXPECT_TRUE(v.FindNext(QStringLiteral("row-0022;"))); }},
      {"save", [&](Prepared&, ReportPreview& v) { EXPECT_TRUE(v.SaveTo(dir.filePath(QStringLiteral("s.qrp")), nullptr)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepared p(23);
    ReportPreview preview(p.r);
    preview.setAttribute(Qt::WA_DeleteOnClose, false);
    p.busy = p.idle = 0;
    c.work(p, preview);
    EXPECT_GT(p.busy, 0);
    EXPECT_EQ(p.idle, 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
  // opening: the new pages reach the view while the cursor still says busy
  Prepared p(3);
  ReportPreview preview(p.r);
  preview.setAttribute(Qt::WA_DeleteOnClose, false);
  QList<bool> busy;
  QObject::connect(preview.View(), &PageView::ViewChanged, [&busy] {
    busy << (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
  });
  ASSERT_TRUE(preview.LoadFrom(saved, nullptr));
  EXPECT_EQ(busy, QList<bool>{true});
  EXPECT_FALSE(preview.LoadFrom(dir.filePath(QStringLiteral("absent.qrp")), nullptr));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

namespace {

// The rows of the report window's grid, as many as asked, all alike: only
// their count matters to the page count.
class CountedRows : public ReportDataSource {
 public:
  explicit CountedRows(qsizetype rows) : rows_(rows) {}
  QStringList FieldNames() const override { return {"Data", "Hora", "Opera", "Nota", "Qtd"}; }
  qsizetype RowCount() const override { return rows_; }
  QString Value(qsizetype, int field) const override { return FieldNames().at(field); }
  std::shared_ptr<const ReportDataSource> Snapshot() const override { return std::make_shared<CountedRows>(rows_); }

 private:
  qsizetype rows_;
};

// The shipped template's report of a search of 1,000,000 records (22,223
// pages: a five-digit page box and "de 22223") keeps its whole toolbar
// within a 1024-pixel screen, the window manager's frame included.
TEST(ReportPreview, AMillionRecordReportFitsA1024PixelScreen) {
  const CountedRows rows(1000000);
  Report report;
  report.LoadFromFile(qEnvironmentVariable("QJV_BIN_DIR") + QStringLiteral("/Arquivos/Relato.lrf"));
  report.SetDataSource(QStringLiteral("DBDataSet"), &rows);
  report.PrepareReport();
  ASSERT_EQ(report.Prepared()->PageCount(), 22223);
  ReportPreview preview(report.Prepared());
  preview.setAttribute(Qt::WA_DeleteOnClose, false);
  preview.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
  auto* bar = preview.findChild<QToolBar*>(QStringLiteral("BarraRelatorio"));
  ASSERT_NE(bar, nullptr);
  EXPECT_LE(preview.frameGeometry().width(), 1024)
      << "window " << preview.width() << ", frame " << preview.frameGeometry().width() << ", toolbar "
      << bar->sizeHint().width();
  for (QWidget* ext : bar->findChildren<QWidget*>(QStringLiteral("qt_toolbar_ext_button")))
    EXPECT_FALSE(ext->isVisible()) << "buttons in the overflow menu";
  // the page box still shows the largest page number whole: its edit draws
  // the text 2 pixels inside each side, with the cursor after it
  auto* box = preview.findChild<QSpinBox*>(QStringLiteral("NumeroPagina"));
  ASSERT_NE(box, nullptr);
  auto* edit = box->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  const int cursor = edit->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, edit);
  EXPECT_GE(edit->width() - 2 * 2, edit->fontMetrics().horizontalAdvance(QStringLiteral("22223")) + cursor)
      << "page box " << box->width() << ", its edit " << edit->width();
}

}  // namespace
