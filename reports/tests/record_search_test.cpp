// The record search without a window: filters, counting, row order, cuts,
// values that do not convert, and reading the data file.
#include "reports/record_search.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "survey/atomic_file.h"
#include "survey/cipher.h"
#include "survey/record.h"
#include "testing/test_files.h"

namespace reports {
namespace {

using qjv_testing::TempDir;
using qjv_testing::WriteFile;

// Any nine-letter record key.
const std::string kKey = "Tb5Wq2Lx7";

std::string Line(const std::string& data, const std::string& hora, const std::string& opera,
                 const std::string& senti, const std::string& qtd = "1") {
  return survey::RecordLine(kKey, {data, hora, opera, senti, qtd});
}

std::string File(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// The values of one column, in grid order.
std::vector<std::string> Column(const SearchResult& r, int field) {
  std::vector<std::string> out;
  for (const ResultRow& row : r.rows) out.emplace_back(row.Value(field));
  return out;
}

SearchResult Search(const std::string& text, const SearchFilters& f) {
  SearchResult r;
  SearchRecords(kKey, text, f, r);
  return r;
}

// Newest first, as the writers leave the file; the operators tell the rows apart.
const std::string kFour = File({
    Line("13/12/2026", "10:00", "Ana", "MUITO SATISFEITO"),
    Line("12/12/2026", "00:00", "ana", "SATISFEITO"),
    Line("11/12/2026", "23:59", "Ana ", "INSATISFEITO"),
    Line("10/12/2026", "00:00", "Bruno", "MUITO INSATISFEITO"),
});

SearchFilters Dates(CivilDate from, CivilDate to) {
  SearchFilters f;
  f.byDate = true;
  f.dateFrom = from;
  f.dateTo = to;
  return f;
}
SearchFilters Times(std::string from, std::string to) {
  SearchFilters f;
  f.byTime = true;
  f.timeFrom = std::move(from);
  f.timeTo = std::move(to);
  return f;
}
SearchFilters Operator(std::string opera) {
  SearchFilters f;
  f.byOperator = true;
  f.opera = std::move(opera);
  return f;
}

TEST(RecordSearch, FiltersKeepTheRightRecordsInGridOrder) {
  SearchFilters all = Dates({2026, 12, 12}, {2026, 12, 13});
  all.byTime = true;
  all.timeFrom = "00:00";
  all.timeTo = "10:00";
  all.byOperator = true;
  all.opera = "Ana";
  const struct {
    const char* name;
    SearchFilters filters;
    std::vector<std::string> operators;
  } cases[] = {
      {"no filter: every record, the file's last line first", {}, {"Bruno", "Ana ", "ana", "Ana"}},
      {"whole days, both ends included", Dates({2026, 12, 11}, {2026, 12, 12}), {"Ana ", "ana"}},
      {"start after end", Dates({2026, 12, 13}, {2026, 12, 10}), {}},
      {"one day", Dates({2026, 12, 13}, {2026, 12, 13}), {"Ana"}},
      {"both times 00:00", Times("00:00", "00:00"), {"Bruno", "ana"}},
      {"time ends included", Times("10:00", "23:59"), {"Ana ", "Ana"}},
      {"operator byte for byte", Operator("Ana"), {"Ana"}},
      {"operator case counts", Operator("ana"), {"ana"}},
      {"operator blanks count", Operator("Ana "), {"Ana "}},
      {"all three filters", all, {"Ana"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Column(Search(kFour, c.filters), ResultRow::Opera), c.operators);
  }
}

TEST(RecordSearch, CountsTrimmedRatingsWeightedByCount) {
  const std::string text = File({
      Line("13/12/2026", "10:00", "A", " SATISFEITO "),
      Line("13/12/2026", "10:01", "B", "\t\x01MUITO SATISFEITO\r\x1f"),
      Line("13/12/2026", "10:02", "C", "MUITO INSATISFEITO", "2"),
      Line("13/12/2026", "10:03", "D", "satisfeito"),
      Line("13/12/2026", "10:04", "E", "OTIMO", "not a number"),
      Line("13/12/2026", "10:05", "F", "INSATISFEITO", "-1"),
  });
  const SearchResult r = Search(text, {});
  EXPECT_EQ(r.counts.muitoSatisfeito, 1);
  EXPECT_EQ(r.counts.satisfeito, 1);
  EXPECT_EQ(r.counts.insatisfeito, -1);
  EXPECT_EQ(r.counts.muitoInsatisfeito, 2);
  // Every kept record is listed, recognised or not, its rating as stored.
  EXPECT_EQ(Column(r, ResultRow::Nota), (std::vector<std::string>{"INSATISFEITO", "OTIMO", "satisfeito",
                                                                   "MUITO INSATISFEITO",
                                                                   "\t\x01MUITO SATISFEITO\r\x1f", " SATISFEITO "}));
  EXPECT_EQ(Column(r, ResultRow::Qtd), (std::vector<std::string>{"-1", "not a number", "1", "2", "1", "1"}));
}

// The same text can be enciphered in other spellings (upper-case digits, an
// odd last digit) that decipher alike: the filters and the counts judge each
// field by what it deciphers to, whichever spelling it has and whatever the
// record before it held.
TEST(RecordSearch, OtherSpellingsOfAFieldJudgedAlike) {
  const auto line = [](std::array<std::string, 5> plain, unsigned respelled) {
    std::string out;
    for (int i = 0; i < 5; ++i) {
      std::string c = survey::CifraTexto(kKey, plain[i]);
      if (respelled & (1u << i)) {
        for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        c += 'f';
      }
      out += (i ? "," : "") + c;
    }
    return out;
  };
  SearchFilters all = Dates({2026, 12, 13}, {2026, 12, 13});
  all.byTime = true;
  all.timeFrom = all.timeTo = "10:00";
  all.byOperator = true;
  all.opera = "Ana";
  for (unsigned respelled = 0; respelled < 32; ++respelled) {
    SCOPED_TRACE(respelled);
    // Only the middle lines are respelled: the ones around them are spelled as the writers do.
    const std::string text = File({line({"13/12/2026", "10:00", "Ana", "MUITO SATISFEITO", "1"}, 0),
                                   line({"13/12/2026", "10:00", "Ana", "SATISFEITO", "1"}, respelled),
                                   line({"14/12/2026", "11:00", "Ana", "INSATISFEITO", "1"}, respelled),
                                   line({"13/12/2026", "10:00", "Bob", "MUITO INSATISFEITO", "1"}, 0),
                                   line({"13/12/2026", "10:00", "Ana", "MUITO INSATISFEITO", "1"}, respelled)});
    const SearchResult r = Search(text, all);
    EXPECT_EQ(Column(r, ResultRow::Nota),
              (std::vector<std::string>{"MUITO INSATISFEITO", "SATISFEITO", "MUITO SATISFEITO"}));
    EXPECT_EQ(Column(r, ResultRow::Data), (std::vector<std::string>(3, "13/12/2026")));
    EXPECT_EQ(r.counts.muitoSatisfeito, 1);
    EXPECT_EQ(r.counts.satisfeito, 1);
    EXPECT_EQ(r.counts.insatisfeito, 0);
    EXPECT_EQ(r.counts.muitoInsatisfeito, 1);
    const SearchResult none = Search(text, {});
    EXPECT_EQ(none.rows.size(), 5u);
    EXPECT_EQ(none.counts.insatisfeito, 1);
    EXPECT_EQ(none.counts.muitoInsatisfeito, 2);
  }
}

// A date or time is judged again whenever its cipher text differs from the
// record before it, wherever the difference lies: at its start, in its middle
// or in its last bytes.
TEST(RecordSearch, NeighboursDifferingLateInTheirDateOrTimeAreJudgedApart) {
  const SearchFilters day = Dates({2026, 12, 13}, {2026, 12, 13}), minute = Times("10:00", "10:00");
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> records;  // date, time; the operator is the line number
    SearchFilters filters;
    std::vector<std::string> kept;
  } cases[] = {
      {"the year's last digit", {{"13/12/2026", "10:00"}, {"13/12/2025", "10:00"}, {"13/12/2026", "10:00"}}, day,
       {"3", "1"}},
      {"the year's last digit, the middle one kept",
       {{"13/12/2025", "10:00"}, {"13/12/2026", "10:00"}, {"13/12/2025", "10:00"}}, day, {"2"}},
      {"the month", {{"13/12/2026", "10:00"}, {"13/11/2026", "10:00"}, {"13/12/2026", "10:00"}}, day, {"3", "1"}},
      {"the day", {{"13/12/2026", "10:00"}, {"14/12/2026", "10:00"}, {"13/12/2026", "10:00"}}, day, {"3", "1"}},
      {"the minute's last digit", {{"13/12/2026", "10:00"}, {"13/12/2026", "10:01"}, {"13/12/2026", "10:00"}},
       minute, {"3", "1"}},
      {"the minute's last digit, the middle one kept",
       {{"13/12/2026", "10:01"}, {"13/12/2026", "10:00"}, {"13/12/2026", "10:01"}}, minute, {"2"}},
      {"the hour", {{"13/12/2026", "10:00"}, {"13/12/2026", "11:00"}, {"13/12/2026", "10:00"}}, minute, {"3", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    for (const auto& [date, time] : c.records)
      lines.push_back(Line(date, time, std::to_string(lines.size() + 1), "SATISFEITO"));
    EXPECT_EQ(Column(Search(File(lines), c.filters), ResultRow::Opera), c.kept);
  }
}

// A pair of the stored operator that is not two hex digits deciphers as 32
// XOR its key byte ("Tb5Wq2Lx7": "B" at the second byte, "Q" at the fifth).
// The operator filter judges such a field, short or long, by what it
// deciphers to, as it does a field in upper-case digits.
TEST(RecordSearch, OperatorWithAPairThatIsNotHexJudgedByWhatItDeciphersTo) {
  const struct {
    std::string plain;
    std::size_t at;  // the byte whose pair is spelled otherwise
  } stored[] = {{"AB", 1}, {"CaixQ1", 4}};
  for (const auto& field : stored) {
    for (const char* pair : {"zz", "2z", "z0", "G1", "upper"}) {
      std::string opera = survey::CifraTexto(kKey, field.plain);
      if (std::string(pair) == "upper")
        for (char& ch : opera) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      else if (field.plain[field.at] == static_cast<char>(32 ^ kKey[field.at]))
        opera.replace(2 * field.at, 2, pair);
      else
        continue;  // that byte is not what a stray pair there deciphers to
      ASSERT_EQ(survey::DecifraTexto(kKey, opera), field.plain);
      const std::string text =
          File({survey::CifraTexto(kKey, "13/12/2026") + "," + survey::CifraTexto(kKey, "10:00") + "," + opera +
                "," + survey::CifraTexto(kKey, "SATISFEITO") + "," + survey::CifraTexto(kKey, "1")});
      const std::string& p = field.plain;
      std::string other = p, first = p, last = p;
      other[field.at] = static_cast<char>(other[field.at] + 1);
      first[0] = static_cast<char>(first[0] ^ 0x20);
      last.back() = static_cast<char>(last.back() + 1);
      const struct {
        std::string filter;
        std::size_t kept;
      } cases[] = {{p, 1}, {other, 0}, {first, 0}, {last, 0}, {p + "x", 0}, {p.substr(0, p.size() - 1), 0}};
      for (const auto& c : cases) {
        SCOPED_TRACE(p + " spelled with " + pair + " against " + c.filter);
        EXPECT_EQ(Search(text, Operator(c.filter)).rows.size(), c.kept);
      }
    }
  }
}

// The operator is compared as cipher text, several digits at a time: a stored
// operator of the chosen one's length whose cipher text differs in one digit
// only, late in the text, still fails. Flipping a bit of a byte's high (low)
// nibble changes only that byte's first (second) cipher digit.
TEST(RecordSearch, OperatorDifferingOnlyInALateCipherDigitFails) {
  const std::string chosen = "Caixa Central 0123456";  // 21 bytes: 42 cipher digits
  const std::string cipher = survey::CifraTexto(kKey, chosen);
  for (const std::size_t digit : {17u, 18u, 24u, 25u, 32u, 33u, 40u, 41u, 42u}) {  // 1-based
    std::string stored = chosen;
    const std::size_t byte = (digit - 1) / 2;
    stored[byte] = static_cast<char>(stored[byte] ^ (digit % 2 ? 0x10 : 0x01));
    const std::string storedCipher = survey::CifraTexto(kKey, stored);
    SCOPED_TRACE("stored \"" + stored + "\", cipher digit " + std::to_string(digit));
    // The case is what it claims: one digit differs, the length is the same.
    ASSERT_EQ(storedCipher.size(), cipher.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < cipher.size(); ++i) differing += storedCipher[i] != cipher[i];
    ASSERT_EQ(differing, 1u);
    ASSERT_NE(storedCipher[digit - 1], cipher[digit - 1]);
    // The rating tells the two records apart: the grid shows only 10 bytes.
    const std::string text = File({Line("13/12/2026", "10:00", stored, "INSATISFEITO"),
                                   Line("13/12/2026", "10:00", chosen, "SATISFEITO")});
    for (const auto& [filter, satisfeito, insatisfeito] :
         {std::tuple{chosen, 1, 0}, std::tuple{stored, 0, 1}}) {
      const SearchResult r = Search(text, Operator(filter));
      EXPECT_EQ(r.rows.size(), 1u) << filter;
      EXPECT_EQ(r.counts.satisfeito, satisfeito) << filter;
      EXPECT_EQ(r.counts.insatisfeito, insatisfeito) << filter;
    }
  }
}

TEST(RecordSearch, ValuesAreCutForDisplayOnly) {
  const std::string text = File({Line("13/12/2026 extra", "10:00:59", "Operador1234", "MUITO INSATISFEITO e mais",
                                      "000000000000000000001")});
  // The 12-byte operator passes on all its bytes and fails on its first 10.
  EXPECT_EQ(Search(text, Operator("Operador12")).rows.size(), 0u);
  const SearchResult r = Search(text, Operator("Operador1234"));
  ASSERT_EQ(r.rows.size(), 1u);
  const ResultRow& row = r.rows.front();
  EXPECT_EQ(row.Value(ResultRow::Data), "13/12/2026");
  EXPECT_EQ(row.Value(ResultRow::Hora), "10:00");
  EXPECT_EQ(row.Value(ResultRow::Opera), "Operador12");
  EXPECT_EQ(row.Value(ResultRow::Nota), "MUITO INSATISFEITO e");
  EXPECT_EQ(row.Value(ResultRow::Qtd), "00000000000000000000");
  EXPECT_EQ(r.counts.muitoInsatisfeito, 0);  // the whole rating is compared
}

TEST(RecordSearch, LineEndsAndEmptyFiles) {
  EXPECT_TRUE(Search("", {}).rows.empty());
  const SearchResult empty = Search("", {});
  EXPECT_EQ(empty.counts.muitoSatisfeito + empty.counts.satisfeito + empty.counts.insatisfeito +
                empty.counts.muitoInsatisfeito,
            0);
  // CR LF, CR, an empty line (no record) and a last line without an end.
  const std::string text = Line("13/12/2026", "10:00", "A", "SATISFEITO") + "\r\n" +
                           Line("13/12/2026", "10:00", "B", "SATISFEITO") + "\r\n\n" +
                           Line("13/12/2026", "10:00", "C", "SATISFEITO") + "\r" +
                           Line("13/12/2026", "10:00", "D", "SATISFEITO");
  const SearchResult r = Search(text, {});
  EXPECT_EQ(Column(r, ResultRow::Opera), (std::vector<std::string>{"D", "C", "B", "A"}));
  EXPECT_EQ(r.counts.satisfeito, 4);
}

TEST(RecordSearch, ValueThatDoesNotConvertStopsNamingValueAndLine) {
  const std::string good = Line("13/12/2026", "10:00", "A", "SATISFEITO");
  const struct {
    const char* name;
    std::string badLine;
    SearchFilters filters;
    std::string expected;  // in the message
  } cases[] = {
      {"date", Line("31/02/2026", "10:00", "B", "SATISFEITO"), Dates({2026, 1, 1}, {2026, 12, 31}),
       "A data gravada \"31/02/2026\" na linha 2 de \"/data/QJV_DB\" não é uma data válida."},
      {"time", Line("13/12/2026", "24:00", "B", "SATISFEITO"), Times("00:00", "23:59"), "A hora gravada \"24:00\" na linha 2 de \"/data/QJV_DB\" não é uma hora válida."},
      {"count", Line("13/12/2026", "10:00", "B", "SATISFEITO", "1x"), {}, "A quantidade gravada \"1x\" na linha 2 de \"/data/QJV_DB\" não é um número inteiro."},
      {"count beyond 32 bits", Line("13/12/2026", "10:00", "B", "SATISFEITO", "2147483647"), {},
       "A quantidade \"2147483647\" na linha 2 de \"/data/QJV_DB\" leva o total da sua nota além de 2147483647."},
      {"start time box", Line("13/12/2026", "10:00", "B", "SATISFEITO"), Times("__:__", "23:59"), "A hora inicial \"__:__\" não é uma hora válida."},
      {"end time box", Line("13/12/2026", "10:00", "B", "SATISFEITO"), Times("00:00", "2_:00"), "A hora final \"2_:00\" não é uma hora válida."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SearchResult r;
    try {
      SearchRecords(kKey, File({good, c.badLine, good}), c.filters, r, "/data/QJV_DB");
      ADD_FAILURE() << "no error";
    } catch (const SearchError& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
  }
  // A value that no active filter or count needs is never converted.
  const std::string unused = File({Line("xx", "yy", "B", "OTIMO", "zz")});
  EXPECT_EQ(Search(unused, {}).rows.size(), 1u);
  EXPECT_EQ(Search(unused, Operator("C")).rows.size(), 0u);
}

TEST(RecordSearch, Conversions) {
  const struct {
    const char* text;
    bool ok;
    int y, m, d;
  } dates[] = {{"29/02/2024", true, 2024, 2, 29}, {"1/2/2023", true, 2023, 2, 1},  {"31/12/9999", true, 9999, 12, 31},
               {"29/02/2023", false, 0, 0, 0},    {"31/04/2023", false, 0, 0, 0}, {"00/01/2023", false, 0, 0, 0},
               {"13-12-2026", false, 0, 0, 0},    {"13/12/2026/1", false, 0, 0, 0}, {"", false, 0, 0, 0},
               {" 1/12/2026", false, 0, 0, 0}};
  for (const auto& c : dates) {
    SCOPED_TRACE(c.text);
    CivilDate d;
    ASSERT_EQ(ParseDate(c.text, d), c.ok);
    if (c.ok) {
      EXPECT_EQ(d.Key(), CivilDate({c.y, c.m, c.d}).Key());
    }
  }
  const struct {
    const char* text;
    int minutes;  // -1: does not convert
  } times[] = {{"00:00", 0}, {"23:59", 1439}, {"9:05", 545}, {"24:00", -1}, {"12:60", -1}, {"12", -1}, {"__:__", -1},
               {"12:3a", -1}};
  for (const auto& c : times) {
    SCOPED_TRACE(c.text);
    int m = -1;
    EXPECT_EQ(ParseTime(c.text, m) ? m : -1, c.minutes);
  }
  // A stored count as it adds to its rating, or -1 where it ends the search.
  const struct {
    const char* text;
    std::int64_t added;
  } counts[] = {{"-2147483648", INT32_MIN}, {"+7", 7}, {"007", 7}, {"2147483648", -1}, {"", -1}, {"-", -1},
                {"1 ", -1},           {"0x10", -1}, {"1.0", -1}};
  for (const auto& c : counts) {
    SCOPED_TRACE(c.text);
    SearchResult r;
    try {
      SearchRecords(kKey, File({Line("13/12/2026", "10:00", "A", "SATISFEITO", c.text)}), {}, r);
      EXPECT_EQ(r.counts.satisfeito, c.added);
    } catch (const SearchError& e) {
      EXPECT_EQ(c.added, -1) << e.what();
    }
  }
}

TEST(RecordSearch, ReadsTheDataFileThroughOneDescriptor) {
  TempDir dir;
  const std::string path = dir / "QJV_DB";
  WriteFile(path, kFour);
  SearchResult r;
  SearchDataFile(kKey, path, Operator("Bruno"), r);
  EXPECT_EQ(Column(r, ResultRow::Opera), std::vector<std::string>{"Bruno"});
  EXPECT_EQ(r.counts.muitoInsatisfeito, 1);

  // Not a regular file: a clear error naming it, the reason in the users'
  // language, and a FIFO does not hang.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string error;
  } bad[] = {
      {dir / "missing",
       "Não é possível abrir o banco de dados \"" + dir / "missing" + "\": arquivo ou pasta inexistente"},
      {dir.path(), "O banco de dados \"" + dir.path() + "\" não é um arquivo comum: argumento inválido"},
      {dir / "fifo", "O banco de dados \"" + dir / "fifo" + "\" não é um arquivo comum: argumento inválido"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.path);
    try {
      SearchDataFile(kKey, c.path, {}, r);
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + c.path + "\""), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

// Virtual data memory of this process, from /proc/self/status.
[[maybe_unused]] std::size_t DataBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// Out of memory, for the file's text or for the rows, the search stops with
// a message naming the file (and the line reached), not with std::bad_alloc.
TEST(RecordSearch, OutOfMemoryIsASearchErrorNamingTheFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own mappings do not fit under a data limit";
#else
  TempDir dir;
  const struct {
    const char* name;
    std::size_t lines;      // 2-byte lines: every one a row
    std::size_t headroom;   // data memory allowed beyond what the process holds
    std::string expected;   // start of the message
  } cases[] = {
      {"no room for the text", 32u << 20, 16u << 20, "Memória insuficiente para ler o banco de dados \""},
      {"no room for the rows", 12u << 20, 40u << 20, "Memória insuficiente para a pesquisa: ela parou na linha "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "QJV_DB";
    {
      std::string text;
      text.reserve(c.lines * 2);
      for (std::size_t i = 0; i < c.lines; ++i) text += "x\n";
      WriteFile(path, text);
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit limit{DataBytes() + c.headroom, DataBytes() + c.headroom};
      if (::setrlimit(RLIMIT_DATA, &limit) != 0) ::_exit(4);
      try {
        SearchResult r;
        SearchDataFile(kKey, path, {}, r);
        ::_exit(3);  // no error
      } catch (const SearchError& e) {
        const std::string what = e.what();
        ::_exit(what.rfind(c.expected, 0) == 0 && what.find("\"" + path + "\"") != std::string::npos ? 0 : 2);
      } catch (...) {
        ::_exit(5);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no error, 2: another message, 5: another exception";
  }
#endif
}

// More rows than one chunk of row positions holds (2 MiB, 524 288 positions):
// every row keeps its line's place, across the chunk's edge, in grid order
// (the file's last line first).
TEST(RecordSearch, RowsAcrossChunksKeepTheirLines) {
  const std::size_t lines = 600000;
  std::string text;
  std::vector<std::string> opera(lines);
  for (std::size_t i = 0; i < lines; ++i) {
    opera[i] = "Op" + std::to_string(i % 977);
    text += Line("13/12/2026", "10:00", opera[i], "SATISFEITO") + "\n";
  }
  SearchResult r;
  SearchRecords(kKey, text, {}, r);
  ASSERT_EQ(r.rows.size(), lines);
  for (std::size_t i = 0; i < lines; i += 1 + i % 7) {
    const std::size_t line = lines - 1 - i;
    ASSERT_EQ(r.rows[i].Value(ResultRow::Opera), opera[line]) << i;
  }
  for (std::size_t i = 0; i + 1 < lines; ++i)
    ASSERT_LT(r.rows.Line(i + 1).data(), r.rows.Line(i).data()) << i;
}

// A writer replaces the file by rename while searches run: every search sees
// one version whole, never a mix or a cut.
TEST(RecordSearch, FileReplacedWhileSearchingIsSeenWhole) {
  TempDir dir;
  const std::string path = dir / "QJV_DB";
  std::string a, b;
  for (int i = 0; i < 3000; ++i) a += Line("13/12/2026", "10:00", "A", "SATISFEITO") + "\n";
  for (int i = 0; i < 5000; ++i) b += Line("13/12/2026", "10:00", "B", "INSATISFEITO") + "\n";
  survey::RewriteFileAtomically(path, a);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) survey::RewriteFileAtomically(path, i % 2 ? a : b);
  });
  int seenA = 0, seenB = 0;
  for (int i = 0; i < 200; ++i) {
    SearchResult r;
    SearchDataFile(kKey, path, {}, r);
    const bool wholeA = r.rows.size() == 3000 && r.counts.satisfeito == 3000 && r.counts.insatisfeito == 0;
    const bool wholeB = r.rows.size() == 5000 && r.counts.insatisfeito == 5000 && r.counts.satisfeito == 0;
    ASSERT_TRUE(wholeA || wholeB) << "rows " << r.rows.size();
    (wholeA ? seenA : seenB)++;
  }
  stop = true;
  writer.join();
  EXPECT_GT(seenA + seenB, 0);
}

}  // namespace
}  // namespace reports
