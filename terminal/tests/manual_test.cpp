// The user manual as built: the report window is explained on a page of its
// own, and the console program's option table is not split between pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Manual() { return std::string(std::getenv("QJV_BIN_DIR")) + "/Manual/Rirura_Vididede_RUV.pdf"; }

// Each page's text, as pdftotext reads it.
std::vector<std::string> Pages() {
  std::vector<std::string> pages;
  FILE* pipe = ::popen(("pdftotext -layout '" + Manual() + "' -").c_str(), "r");
  if (!pipe) return pages;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  if (::pclose(pipe) != 0) return {};
  size_t start = 0;
  for (size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1)
    pages.push_back(text.substr(start, ff - start));
  return pages;
}

// The page holding `text`; -1 when none does.
int PageOf(const std::vector<std::string>& pages, const std::string& text) {
  for (size_t i = 0; i < pages.size(); ++i)
    if (pages[i].find(text) != std::string::npos) return int(i);
  return -1;
}

TEST(Manual, TheReportWindowOnOnePage) {
  const auto pages = Pages();
  ASSERT_FALSE(pages.empty()) << Manual() << " unreadable by pdftotext";
  const int page = PageOf(pages, "6. Relatórios");
  ASSERT_GE(page, 0);
  // Filters, search, NPS and its zones, charts, the preview, printing, export.
  for (const char* text : {"Filtros da Pesquisa", "Data Inicial", "Hora Inicial", "Operador:", "Pesquisar",
                           "Promotores", "detratores", "Zona de Excelência", "Zona de Qualidade",
                           "Zona de Aperfeiçoamento", "Zona Crítica", "barras", "pizza", "Gerar Relatório",
                           "Ampliar", "Localizar", "Imprimir", "PDF", "Exporta TXT", "\"|\"", "Limpar"}) {
    EXPECT_EQ(PageOf({pages[size_t(page)]}, text), 0) << '"' << text << "\" not on page " << page + 1;
  }
}

TEST(Manual, TheConsoleOptionTableOnOnePage) {
  const auto pages = Pages();
  ASSERT_FALSE(pages.empty()) << Manual() << " unreadable by pdftotext";
  const int first = PageOf(pages, "-h ajuda");
  ASSERT_GE(first, 0);
  for (const char* row : {"-f mostra o caminho", "-o mostra o operador", "-b ", "-r "})
    EXPECT_EQ(PageOf({pages[size_t(first)]}, row), 0) << row;
}

}  // namespace
