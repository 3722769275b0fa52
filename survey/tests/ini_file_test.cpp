/*
 * Checks IniFile against real files in a temporary folder, together with ReadSwitch, TrimBlanks
 * and the default console and desktop files. Read cases write a text, open a fresh IniFile and ask
 * for one key with a default. Write cases start from an optional file, apply their writes in order
 * through one IniFile and compare the whole result byte for byte. Further tests cover a missing or
 * deleted file, kept permissions and errors that name the path.
 */
#include "survey/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <system_error>

#include "testing/test_files.h"

namespace survey {
namespace {

using qjv_testing::ReadFile;
using qjv_testing::WriteFile;
using qjv_testing::TempDir;

struct ReadCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  std::string expected;  // with default "<d>"
};

// A "<d>" result marks a key that counts as absent, while "" marks one present with an empty
// value; a "[T" line is no header, so k=v stays in [S].
const ReadCase kReads[] = {
    {"blanks around names, '=' and at the end", "  [DATABASE]  \n  Caminho  =  /x/QJV_DB  \t\n", "DATABASE",
     "Caminho", "/x/QJV_DB"},
    {"names in other letter case", "[database]\ncAMINHO=a\n", "DATABASE", "Caminho", "a"},
    {"value as stored, quotes included", "[S]\nk=\"q, r\"\n", "S", "k", "\"q, r\""},
    {"split at the first '='", "[S]\nk=a=b\n", "S", "k", "a=b"},
    {"empty value is not the default", "[S]\nk=\n", "S", "k", ""},
    {"missing key gives the default", "[S]\nj=1\n", "S", "k", "<d>"},
    {"missing section gives the default", "[T]\nk=1\n", "S", "k", "<d>"},
    {"empty file gives the default", "", "S", "k", "<d>"},
    {"CR LF line ends", "[S]\r\nk=v\r\nj=w\r\n", "S", "k", "v"},
    {"CR line ends", "[S]\rk=v\r", "S", "k", "v"},
    {"last line without an end", "[S]\nk=v", "S", "k", "v"},
    {"empty lines skipped", "\n\n[S]\n\n\nk=v\n\n", "S", "k", "v"},
    {"a comment is no key", "[S]\n;k=v\n", "S", "k", "<d>"},
    {"a key before any section is no key", "k=v\n[S]\n", "S", "k", "<d>"},
    {"a line without '=' is no key", "[S]\nk\n", "S", "k", "<d>"},
    {"'[' without ']' opens no section", "[S]\n[T\nk=v\n", "S", "k", "v"},
    {"the first of two equal keys", "[S]\nk=1\nK=2\n", "S", "k", "1"},
    {"a key of a later section of the same name", "[S]\na=1\n[T]\n[s]\nk=2\n", "S", "k", "2"},
    {"UTF-8 value", "[IDENTIFY]\nOPERA=Não Informado\n", "IDENTIFY", "OPERA", "Não Informado"},
    {"NUL bytes in a value", std::string("[S]\nk=a\0b\n", 10), "S", "k", std::string("a\0b", 3)},
};

// One folder serves every case: each writes its text over QJV.ini and builds a new IniFile, which
// reads on construction (a folder throws below), so no case sees another's text.
TEST(IniFile, ReadTable) {
  TempDir dir;
  for (const auto& c : kReads) {
    WriteFile(dir / "QJV.ini", c.text);
    const IniFile ini(dir / "QJV.ini");
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<d>"), c.expected) << c.name;
  }
}

// A missing file reads as empty, and reading does not create it.
TEST(IniFile, MissingFileIsEmpty) {
  TempDir dir;
  const IniFile ini(dir / "none.ini");
  EXPECT_FALSE(ini.SectionExists("DATABASE"));
  EXPECT_EQ(ini.ReadString("DATABASE", "Caminho", "x"), "x");
  EXPECT_FALSE(qjv_testing::Exists(dir / "none.ini"));
}

struct Write {
  const char* section;
  const char* key;
  std::string value;
};

struct WriteCase {
  const char* name;
  std::string before;
  std::vector<Write> writes;
  std::string after;
};

// Rewrites match section and key in any letter case yet keep the stored spelling, turn CR LF into
// LF, leave one blank line between sections, trim blanks around names and comments, and drop line
// breaks from values, so "a\r\n[X]\nb" stays the single line k=a[X]b.
const WriteCase kWrites[] = {
    {"first key of a new file", "", {{"DATABASE", "Caminho", "/a/QJV_DB"}}, "[DATABASE]\nCaminho=/a/QJV_DB\n"},
    {"replaced where it stands, stored spelling kept", "[A]\nx=1\ny=2\n", {{"a", "X", "9"}}, "[A]\nx=9\ny=2\n"},
    {"new key at the end of its section", "[A]\nx=1\n\n[B]\ny=2\n", {{"A", "z", "3"}},
     "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
    {"new section at the end of the file",
     "[DATABASE]\nCaminho=Não Informado\n\n[IDENTIFY]\nOPERA=Não Informado\n",
     {{"MENUS", "Anima", "0"}},
     "[DATABASE]\nCaminho=Não Informado\n\n[IDENTIFY]\nOPERA=Não Informado\n\n[MENUS]\nAnima=0\n"},
    {"comments kept in place", "; top\n[A]\n  ; note  \nx=1\n", {{"A", "x", "2"}}, "; top\n[A]\n; note\nx=2\n"},
    {"layout made regular", "  [A]\r\n  x = 1 \r\n\r\n\r\n[B]\r\ny=2", {{"B", "y", "3"}},
     "[A]\nx=1\n\n[B]\ny=3\n"},
    {"other lines kept", "stray\n[A]\nnoequals\nx=1\n", {{"A", "x", "2"}}, "stray\n[A]\nnoequals\nx=2\n"},
    {"line breaks in a value dropped", "", {{"S", "k", "a\r\n[X]\nb"}}, "[S]\nk=a[X]b\n"},
    {"empty value", "[S]\nk=v\n", {{"S", "k", ""}}, "[S]\nk=\n"},
    {"every write rewrites from the same copy", "",
     {{"A", "a", "1"}, {"B", "b", "2"}, {"A", "c", "3"}},
     "[A]\na=1\nc=3\n\n[B]\nb=2\n"},
};

// The file is removed first so an empty `before` means no file at all; the last case shows each
// write through one IniFile sees the ones before it.
TEST(IniFile, WriteTable) {
  TempDir dir;
  for (const auto& c : kWrites) {
    const std::string path = dir / "QJV.ini";
    std::filesystem::remove(path);
    if (!c.before.empty()) WriteFile(path, c.before);
    IniFile ini(path);
    for (const auto& w : c.writes) ini.WriteString(w.section, w.key, w.value);
    EXPECT_EQ(ReadFile(path), c.after) << c.name;
  }
}

TEST(IniFile, ValueWithBlanksReadsBackTrimmed) {
  TempDir dir;
  // The value is written with its blanks but read back trimmed.
  IniFile(dir / "QJV.ini").WriteString("IDENTIFY", "OPERA", "  Ana  ");
  EXPECT_EQ(ReadFile(dir / "QJV.ini"), "[IDENTIFY]\nOPERA=  Ana  \n");
  EXPECT_EQ(IniFile(dir / "QJV.ini").ReadString("IDENTIFY", "OPERA"), "Ana");
}

// An answer is cut with TrimBlanks before it is stored: whatever a value holds
// at its ends, the cut answer is exactly what a later read gives back.
TEST(IniFile, TrimBlanksCutsWhatAReadCuts) {
  TempDir dir;
  const std::string path = dir / "QJV.ini";
  using namespace std::string_literals;
  // The values mix blanks, control bytes, non-ASCII bytes, empty and all-blank text, and a NUL
  // kept by the s suffix; storing TrimBlanks(value) must read back what the untrimmed value did.
  for (const std::string& value : {"  cx  "s, " \t a b \v\f"s, "\x01x\x1f"s, " \x7f "s, "\xc2\xa0x\xc2\xa0"s,
                                  "\x80"s, "   "s, ""s, "x\0 "s}) {
    IniFile(path).WriteString("IDENTIFY", "OPERA", value);
    const std::string back = IniFile(path).ReadString("IDENTIFY", "OPERA");
    EXPECT_EQ(TrimBlanks(value), back) << testing::PrintToString(value);
    IniFile(path).WriteString("IDENTIFY", "OPERA", TrimBlanks(value));
    EXPECT_EQ(IniFile(path).ReadString("IDENTIFY", "OPERA"), back) << testing::PrintToString(value);
  }
}

// After deletion a write does not restore the defaults: the new file holds only the written
// section and key.
TEST(IniFile, DeletedFileIsRecreatedWithOnlyTheWrittenKey) {
  TempDir dir;
  const std::string path = dir / "QJV.ini";
  ASSERT_TRUE(CreateConsoleIni(path));
  std::filesystem::remove(path);
  IniFile(path).WriteString("IDENTIFY", "OPERA", "Ana");
  EXPECT_EQ(ReadFile(path), "[IDENTIFY]\nOPERA=Ana\n");
}

TEST(IniFile, RewriteKeepsPermissions) {
  TempDir dir;
  const std::string path = dir / "QJV.ini";
  WriteFile(path, "[A]\nx=1\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  IniFile(path).WriteString("A", "x", "2");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Masking with 07777 compares permission, setuid, setgid and sticky bits and ignores the file
  // type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(IniFile, FailuresNameTheFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "adir");
  try {
    IniFile ini(dir / "adir");
    FAIL() << "reading a folder must throw";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(dir / "adir"), std::string::npos) << e.what();
  }
  // A missing folder does not fail construction; only the write fails, with ENOENT as its code.
  IniFile ini(dir / "missing/QJV.ini");
  try {
    ini.WriteString("A", "x", "1");
    FAIL() << "writing into a missing folder must throw";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(dir / "missing/QJV.ini"), std::string::npos) << e.what();
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
}

struct SwitchCase {
  const char* stored;  // nullptr: key missing
  bool on;
};

TEST(ReadSwitch, Table) {
  // On only when the trimmed value starts with '1': "10", "1x" and " 1 " are on, while "01", "2"
  // and "true" are off.
  const SwitchCase cases[] = {{"1", true},     {"10", true},  {"1x", true}, {" 1 ", true},
                              {"0", false},    {"2", false},  {"true", false}, {"yes", false},
                              {"", false},     {"01", false}, {nullptr, false}};
  TempDir dir;
  for (const auto& c : cases) {
    // Section and key are stored in lower case, so ReadSwitch must match them in any case; the
    // missing-key case keeps the section without the key.
    WriteFile(dir / "QJV.ini", c.stored ? std::string("[menus]\nanima=") + c.stored + "\n" : "[MENUS]\n");
    EXPECT_EQ(ReadSwitch(IniFile(dir / "QJV.ini"), "MENUS", "Anima"), c.on) << (c.stored ? c.stored : "missing");
  }
  EXPECT_FALSE(ReadSwitch(IniFile(dir / "none.ini"), "MENUS", "Anima"));
}

TEST(DefaultFiles, DesktopTenLinesByteForByte) {
  const std::string expected =
      "[DATABASE]\nCaminho=/opt/qjv/QJV_DB\n\n[MENUS]\nAnima=1\nMessag=1\nScroll=0\n\n[IDENTIFY]\n"
      "OPERA=N\xC3\xA3o Informado\n";
  // The same text is expected from DesktopIniText and from the file CreateDesktopIni writes, so
  // the two cannot drift apart.
  EXPECT_EQ(DesktopIniText("/opt/qjv/"), expected);
  TempDir dir;
  ASSERT_TRUE(CreateDesktopIni("/opt/qjv/", dir / "QJV.ini"));
  EXPECT_EQ(ReadFile(dir / "QJV.ini"), expected);
}

TEST(DefaultFiles, ConsoleFiveLinesByteForByte) {
  const std::string expected = "[DATABASE]\nCaminho=N\xC3\xA3o Informado\n\n[IDENTIFY]\nOPERA=N\xC3\xA3o Informado\n";
  EXPECT_EQ(ConsoleIniText(), expected);
  TempDir dir;
  ASSERT_TRUE(CreateConsoleIni(dir / "QJV.ini"));
  EXPECT_EQ(ReadFile(dir / "QJV.ini"), expected);
}

TEST(DefaultFiles, ExistingFileLeftAlone) {
  TempDir dir;
  WriteFile(dir / "QJV.ini", "; mine\n");
  EXPECT_FALSE(CreateDesktopIni("/opt/", dir / "QJV.ini"));
  EXPECT_FALSE(CreateConsoleIni(dir / "QJV.ini"));
  EXPECT_EQ(ReadFile(dir / "QJV.ini"), "; mine\n");
}

}  // namespace
}  // namespace survey
