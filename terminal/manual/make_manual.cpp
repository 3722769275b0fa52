// Turns the manual's HTML source into the PDF that ships next to the program.
//   qjv_make_manual SOURCE.html OUTPUT.pdf
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>

// Reads the HTML file named by the first argument as UTF-8 into a text document and prints it to
// an A4 PDF with 20 mm margins at the second path. It exits with 2 for a wrong argument count and
// with 1 for an unreadable source or a missing output file. Success is judged only by whether the
// output file exists, since print reports no result.
int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "uso: qjv_make_manual ORIGEM.html SAIDA.pdf\n");
    return 2;
  }
  QFile source(QString::fromLocal8Bit(argv[1]));
  if (!source.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "qjv_make_manual: não foi possível ler %s: %s\n", argv[1], qPrintable(source.errorString()));
    return 1;
  }
  QTextDocument document;
  document.setHtml(QString::fromUtf8(source.readAll()));

  QPdfWriter pdf(QString::fromLocal8Bit(argv[2]));
  pdf.setTitle(QStringLiteral("QJV - Manual do Usuário"));
  pdf.setCreator(QStringLiteral("QJV"));
  pdf.setPageSize(QPageSize(QPageSize::A4));
  pdf.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
  document.print(&pdf);
  if (!QFile::exists(QString::fromLocal8Bit(argv[2]))) {
    std::fprintf(stderr, "qjv_make_manual: não foi possível gravar %s\n", argv[2]);
    return 1;
  }
  return 0;
}
