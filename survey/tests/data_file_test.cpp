/*
 * Tests the data-file layer. The first group covers line splitting with LF, CR and CR LF ends
 * (SplitLines, NormalizeLineEnds, LineCursor, LineAt) and the five-field split of a record. The
 * second covers PrependDataLine, which writes the new first line above the old lines rewritten
 * with LF ends, and RewriteFileAtomically, with their handling of links, modes, owners and folders
 * that forbid new files. The last covers the removal of copies left by gone writers and file
 * creation that answers a readable reason. Tests that need folder permissions to apply fork a
 * child running as user 65534 when run as root; each test works in its own TempDir.
 */
#include "survey/data_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>
#include <system_error>

#include "survey/atomic_file.h"
#include "survey/file_create.h"
#include "survey/record_reader.h"
#include "testing/gone_process.h"
#include "testing/shared_folder.h"
#include "testing/test_files.h"

namespace survey {
namespace {

using qjv_testing::ReadFile;
using qjv_testing::WriteFile;
using qjv_testing::TempDir;
using Lines = std::vector<std::string>;

// One row: the raw text, the lines expected from it, and the text with every end turned into LF
// and a final LF added.
struct LineCase {
  const char* name;
  std::string text;
  Lines lines;
  std::string normalized;
};

// A CR followed by LF is one end; any other CR or LF ends a line by itself, so "a\n\rb" has an
// empty line between. A last line without an end still counts; empty text gives no lines, while
// "\r" gives one empty line.
const LineCase kLineCases[] = {
    {"empty file has no lines", "", {}, ""},
    {"LF", "a\nb\n", {"a", "b"}, "a\nb\n"},
    {"CR", "a\rb\r", {"a", "b"}, "a\nb\n"},
    {"CR LF", "a\r\nb\r\n", {"a", "b"}, "a\nb\n"},
    {"last line without an end", "a\nb", {"a", "b"}, "a\nb\n"},
    {"mixed ends", "a\r\nb\rc\nd", {"a", "b", "c", "d"}, "a\nb\nc\nd\n"},
    {"LF CR is two ends", "a\n\rb", {"a", "", "b"}, "a\n\nb\n"},
    {"CR CR LF is two ends", "a\r\r\nb", {"a", "", "b"}, "a\n\nb\n"},
    {"empty lines kept", "\n\na\n", {"", "", "a"}, "\n\na\n"},
    {"lone CR", "\r", {""}, "\n"},
    {"NUL bytes are line content", std::string("a\0b\n\0", 5), {std::string("a\0b", 3), std::string(1, '\0')},
     std::string("a\0b\n\0\n", 6)},
};

TEST(LineReader, Table) {
  for (const auto& c : kLineCases) {
    EXPECT_EQ(SplitLines(c.text), c.lines) << c.name;
    EXPECT_EQ(NormalizeLineEnds(c.text), c.normalized) << c.name;
  }
}

// The search keeps a line's start and reads the line again from there: the
// cursor's lines, their numbers and LineAt agree on every case.
TEST(LineReader, CursorNumbersAndLinesReadAgainFromTheirStart) {
  for (const auto& c : kLineCases) {
    SCOPED_TRACE(c.name);
    LineCursor cursor(c.text);
    std::string_view line;
    Lines seen;
    while (cursor.Next(line)) {
      seen.emplace_back(line);
      EXPECT_EQ(cursor.Number(), seen.size());
      // The views point into c.text itself, so their offset given to LineAt must yield the same
      // line again.
      EXPECT_EQ(LineAt(c.text, static_cast<std::size_t>(line.data() - c.text.data())), line);
    }
    EXPECT_FALSE(cursor.Next(line));
    EXPECT_EQ(seen, c.lines);
  }
  // An offset past the end answers an empty line.
  EXPECT_EQ(LineAt("a\nb", 9), "");
}

// Lines and fields found in one pass are the ones found apart, wherever the
// commas and line ends fall against the scan's 16-byte steps.
TEST(LineReader, FieldsFoundWithTheLineAsSplitApart) {
  std::vector<std::string> texts;
  for (const auto& c : kLineCases) texts.push_back(c.text);
  // The chunks include exactly 16 bytes, 15 bytes then a comma, and runs of commas. Joined three
  // at a time (343 lines per kind of end), they put commas and ends at every offset against the
  // 16-byte steps.
  const std::string chunks[] = {"", "a", ",", "0123456789abcdef", "0123456789abcde,", ",,,,,,", "xyz,12"};
  for (const std::string& end : {std::string("\n"), std::string("\r\n"), std::string("\r"), std::string()}) {
    std::string text;
    for (const auto& a : chunks)
      for (const auto& b : chunks)
        for (const auto& d : chunks) text += a + b + d + end;
    texts.push_back(text);
    // A last line without an end and with more than five fields.
    texts.push_back(text + "0123456789abcdef,0123456789abcdef,0,1,2,3,4");
  }
  for (const std::string& text : texts) {
    LineCursor apart(text), together(text);
    std::string_view a, b;
    RecordFields fields;
    while (apart.Next(a)) {
      ASSERT_TRUE(together.Next(b, fields));
      ASSERT_EQ(a, b);
      // The one-pass read must return a view into the same bytes, not a copy.
      ASSERT_EQ(a.data(), b.data());
      ASSERT_EQ(together.Number(), apart.Number());
      ASSERT_EQ(fields, SplitRecordFields(a)) << a;
    }
    EXPECT_FALSE(together.Next(b, fields));
  }
}

// A record always has five fields: missing ones are empty and text past the fifth is dropped.
TEST(RecordFields, Table) {
  using F = std::vector<std::string_view>;
  const struct {
    const char* line;
    F fields;
  } cases[] = {
      {"", {"", "", "", "", ""}},
      {"a", {"a", "", "", "", ""}},
      {"a,b,c,d,e", {"a", "b", "c", "d", "e"}},
      {",,,,", {"", "", "", "", ""}},
      {"a,b", {"a", "b", "", "", ""}},
      {"a,b,c,d,e,f,g", {"a", "b", "c", "d", "e"}},  // text after the fifth field is ignored
      {"a,,c,,e", {"a", "", "c", "", "e"}},
  };
  for (const auto& c : cases) {
    const RecordFields f = SplitRecordFields(c.line);
    EXPECT_EQ(F(f.begin(), f.end()), c.fields) << c.line;
  }
}

TEST(LineReader, VeryLongLine) {
  // Five million bytes per line, far more than one chunk of the scan.
  const std::string line(5'000'000, 'f');
  EXPECT_EQ(SplitLines(line + "\r\n" + line), (Lines{line, line}));
}

TEST(NewestFirstWriter, PutsTheLineFirstAndCopiesTheRest) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"empty file: one line, one LF", "", "new\n"},
      {"LF file unchanged below", "b\na\n", "new\nb\na\n"},
      {"CR LF lines rewritten with LF, otherwise unchanged", "b,1\r\na,2\r\n", "new\nb,1\na,2\n"},
      {"last line without an end gets one", "b\na", "new\nb\na\n"},
  };
  TempDir dir;
  // The same file is overwritten for each case.
  for (const auto& c : cases) {
    WriteFile(dir / "QJV_DB", c.before);
    PrependDataLine(dir / "QJV_DB", "new");
    EXPECT_EQ(ReadFile(dir / "QJV_DB"), c.after) << c.name;
  }
}

TEST(NewestFirstWriter, LineEndsAcrossReadChunks) {
  // The old contents are read in chunks of 1 MiB: put line ends on the seams.
  const std::size_t chunk = 1 << 20;
  const std::string a(chunk - 1, 'a');
  const std::string b(chunk - 1, 'b');
  const std::string c(chunk, 'c');
  TempDir dir;
  // With 1 MiB = 1048576 bytes, the CR after a is the last byte of the first chunk and its LF the
  // first of the second, so a CR LF cut by the read must still count as one end. The lone CR after
  // b opens the third chunk.
  WriteFile(dir / "QJV_DB", a + "\r\n" + b + "\r" + c + "\r");
  PrependDataLine(dir / "QJV_DB", "new");
  // EXPECT_TRUE reports a failure without printing the 3 MiB texts.
  EXPECT_TRUE(ReadFile(dir / "QJV_DB") == "new\n" + a + "\n" + b + "\n" + c + "\n");
}

// Writing through a link must rewrite its target and keep the link. The unusual mode 0604 and, as
// root, owner 1234:4321 would show if a new file replaced the old one.
TEST(NewestFirstWriter, KeepsModeOwnerAndLinksAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  const std::string target = dir / "real/QJV_DB";
  WriteFile(target, "a\n");
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 1234, 4321), 0);
  }
  std::filesystem::create_symlink(target, dir / "QJV_DB");

  PrependDataLine(dir / "QJV_DB", "b");

  EXPECT_TRUE(std::filesystem::is_symlink(dir / "QJV_DB"));
  EXPECT_EQ(ReadFile(target), "b\na\n");
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
  // Only the data file stays in its folder: no temporary copy is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "real"), {}), 1);
}

// A missing file throws with its path and no_such_file_or_directory and is not created; a folder
// is refused too.
TEST(NewestFirstWriter, FailuresNameTheFileAndChangeNothing) {
  TempDir dir;
  try {
    PrependDataLine(dir / "QJV_DB", "x");
    FAIL() << "a missing data file must throw";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(dir / "QJV_DB"), std::string::npos) << e.what();
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_FALSE(qjv_testing::Exists(dir / "QJV_DB"));

  std::filesystem::create_directory(dir / "adir");
  EXPECT_THROW(PrependDataLine(dir / "adir", "x"), std::system_error);
}

// With the folder at 0555 no new file can be made beside the data file, so it must be rewritten in
// place. The child drops root to user 65534, since root passes folder permissions. Its exit codes
// mean: 10, the user could not be changed; 11, the folder is still writable; 12, a write threw.
TEST(AtomicRewrite, WritableFileInALockedFolderIsRewrittenInPlace) {
  TempDir dir;
  const std::string folder = dir / "etc";
  const std::string file = folder + "/Operador";
  std::filesystem::create_directory(folder);
  WriteFile(file, "Ana\r\nBia\n");
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // Root may write any folder: act as an ordinary user in a child process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    if (::access(folder.c_str(), W_OK) == 0) ::_exit(11);
    try {
      PrependDataLine(file, "Caio");
      PrependDataLine(file, "x");
    } catch (...) {
      ::_exit(12);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The second line went in above the first, and the CR LF end of "Ana" became LF.
  EXPECT_EQ(ReadFile(file), "x\nCaio\nAna\nBia\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

// Under umask 022 the new file gets 0666 minus 022, that is 0644.
TEST(AtomicRewrite, NewFileGetsUmaskMode) {
  TempDir dir;
  const mode_t old = ::umask(022);
  RewriteFileAtomically(dir / "f", "x");
  ::umask(old);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(ReadFile(dir / "f"), "x");
}

// The callable passed is a temporary, so the normalizer must hold its own copy. A CR ending one
// chunk with LF starting the next is still one end, and Finish gives "d" its LF.
TEST(LineEndNormalizer, KeepsItsOwnCopyOfATemporaryCallable) {
  std::string out;
  LineEndNormalizer normalizer([&](std::string_view s) { out.append(s); });
  for (std::string_view chunk : {"a\r", "\nb\rc", "\r\n", "d"}) normalizer.Feed(chunk);
  normalizer.Finish();
  EXPECT_EQ(out, "a\nb\nc\nd\n");
}

// A FIFO with no writer would block an open for reading, and /dev/null is a device. Each must be
// refused with its path in quotes, while a link to a regular file reads normally.
TEST(Readers, AcceptOnlyRegularFilesAndNeverBlock) {
  TempDir dir;
  WriteFile(dir / "file", "x\n");
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: an open for reading would wait
  std::filesystem::create_directory(dir / "adir");
  EXPECT_EQ(ReadWholeFile(dir / "link"), "x\n");
  EXPECT_EQ(ReadDataLines(dir / "link"), std::vector<std::string>{"x"});
  for (const std::string& path : {dir / "fifo", dir / "adir", std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { ReadWholeFile(path); }, [&] { ReadWholeFileIfExists(path); },
             [&] { PrependDataLine(path, "x"); }}) {
      try {
        read();
        ADD_FAILURE() << "accepted";
      } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("\"" + path + "\""), std::string::npos) << e.what();
      }
    }
  }
  // Four entries: file, link, fifo and adir; no copy was left by the refused writes.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4) << "no copy left";
}

// Runs `body` in a child process as the unprivileged user 65534 (when run as
// root); answers the child's exit code.
int AsOrdinaryUser(const std::function<int()>& body) {
  // alarm(60) ends a hung child. setgroups and setgid come before setuid because, once the uid is
  // dropped, they would fail. A child killed by a signal answers 128 plus the signal number.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(10);
    try {
      ::_exit(body());
    } catch (...) {
      ::_exit(12);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a sticky folder the ordinary user cannot replace or delete root's file, though it can write
// it. PrependDataLine must therefore rewrite it in place, leaving one entry.
TEST(AtomicRewrite, AnotherUsersFileInAStickyFolderIsRewrittenInPlace) {
  ASSERT_EQ(::geteuid(), 0u) << "acting as two users needs root";
  TempDir dir;
  const std::string folder = dir / "shared";
  const std::string file = folder + "/QJV_DB";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  WriteFile(file, "old\n", 0666);  // root's file, writable by all
  EXPECT_EQ(AsOrdinaryUser([&] {
              PrependDataLine(file, "new");
              return 0;
            }),
            0);
  EXPECT_EQ(ReadFile(file), "new\nold\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "no copy left";
}

TEST(OrphanedCopies, OnlyCopiesOfGoneWritersAreRemoved) {
  TempDir dir;
  const pid_t gone = qjv_testing::GonePid();
  const std::string g = std::to_string(gone);
  struct Case {
    std::string name;
    bool kept;
  };
  // Only a name of the form ".QJV_DB.tmp<pid>-<digits>-<digits>" whose pid is a gone process is
  // removed. Process 1 and this test's own pid are alive. An out-of-range pid, 0, a '+' sign, an
  // empty or lettered part, or a missing part keeps the file.
  const Case cases[] = {
      {".QJV_DB.tmp" + g + "-0-123456", false},
      {".QJV_DB.tmp" + g + "-17-5", false},
      {".QJV_DB.tmp1-0-123456", true},  // init lives
      {".QJV_DB.tmp" + std::to_string(::getpid()) + "-0-1", true},
      {".QJV_DB.tmp" + g + "-0", true},  // not a name a writer makes
      {".QJV_DB.tmp" + g + "-0-1x", true},
      {".QJV_DB.tmp" + g, true},
      {".QJV_DB.tmp12345678901-0-1", true},  // no process id: beyond the range
      {".QJV_DB.tmp0-0-1", true},
      {".QJV_DB.tmp+" + g + "-0-1", true},
      {".QJV_DB.tmp" + g + "--1", true},
      {".other.tmp" + g + "-0-1", true},
      {"QJV_DB", true},
  };
  for (const auto& c : cases) WriteFile(dir / c.name, "copy");
  // An entry with a matching name that is a folder is not touched.
  std::filesystem::create_directory(dir / (".QJV_DB.tmp" + g + "-1-1"));  // no file: left alone
  RemoveOrphanedCopies(dir / "QJV_DB");
  for (const auto& c : cases) EXPECT_EQ(qjv_testing::Exists(dir / c.name), c.kept) << c.name;
  EXPECT_TRUE(qjv_testing::Exists(dir / (".QJV_DB.tmp" + g + "-1-1")));
  // A missing folder or an empty path changes nothing and does not throw.
  RemoveOrphanedCopies(dir / "nofolder/QJV_DB");
  RemoveOrphanedCopies("");
}

// An empty reason means a file is there now. An existing file is left as it was.
TEST(CreateFileIfMissing, AnswersTheReason) {
  TempDir dir;
  WriteFile(dir / "full", "keep");
  std::filesystem::create_directory(dir / "adir");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir / "new", ""},
      {dir / "full", ""},
      {dir / "nofolder/QJV_DB", "arquivo ou pasta inexistente"},
      {dir / "adir", "é uma pasta"},
      {dir / "fifo", "dispositivo ou endereço inexistente"},  // no reader
  };
  for (const auto& c : cases) EXPECT_EQ(CreateFileIfMissing(c.path), c.reason) << c.path;
  EXPECT_EQ(ReadFile(dir / "full"), "keep");
  EXPECT_TRUE(qjv_testing::Exists(dir / "new"));
  // With a reader open, the FIFO opens, and the answer becomes that it is not a regular file.
  const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_EQ(CreateFileIfMissing(dir / "fifo"), "não é um arquivo comum");
  ::close(reader);
}

// Creating through a link follows it only as the kernel's protected-links
// rule allows, whatever the machine's setting: another user's link in a
// sticky folder writable by all (/tmp) opens and creates nothing where it
// points; the answer names the link.
TEST(CreateFileIfMissing, FollowsALinkOnlyAsTheProtectedLinksRuleAllows) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root";
  TempDir dir;
  qjv_testing::MakeFolder(dir / "tmp", 01777);
  WriteFile(dir / "secret", "segredo\n", 0640);
  qjv_testing::MakeLink(dir / "secret", dir / "tmp/existing", qjv_testing::kNobody);
  qjv_testing::MakeLink(dir / "made-by-nobody", dir / "tmp/dangling", qjv_testing::kNobody);
  // A link made by root, the sticky folder's owner, may be followed, so the file it names is
  // created.
  qjv_testing::MakeLink(dir / "made-by-root", dir / "tmp/root-dangling", 0);
  const auto refused = [&](const std::string& link) {
    return "o link simbólico \"" + (dir / link) + "\", de outro usuário numa pasta compartilhada com sticky bit, "
           "não é seguido";
  };
  struct Case {
    const char* link;
    std::string reason;  // empty: a file is there now
  };
  const Case cases[] = {
      {"tmp/existing", refused("tmp/existing")},
      {"tmp/dangling", refused("tmp/dangling")},
      {"tmp/root-dangling", ""},  // followed: the file it names is made
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.link;
    // CriaArquivo answers true exactly when CreateFileIfMissing gives no reason.
    EXPECT_EQ(CriaArquivo(path), c.reason.empty()) << c.link;
    EXPECT_EQ(CreateFileIfMissing(path), c.reason) << c.link;
    EXPECT_EQ(DataFileProblem(path),
              c.reason.empty() ? "" : "Não foi possível criar o arquivo de dados \"" + path + "\": " + c.reason);
  }
  EXPECT_FALSE(qjv_testing::Exists(dir / "made-by-nobody"));
  EXPECT_TRUE(qjv_testing::Exists(dir / "made-by-root"));
  EXPECT_EQ(ReadFile(dir / "secret"), "segredo\n");
}

TEST(CriaArquivo, Table) {
  TempDir dir;
  WriteFile(dir / "full", "keep\r\nme");
  std::filesystem::create_directory(dir / "adir");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  EXPECT_TRUE(CriaArquivo(dir / "new"));
  EXPECT_EQ(ReadFile(dir / "new"), "");
  EXPECT_TRUE(CriaArquivo(dir / "full"));
  EXPECT_EQ(ReadFile(dir / "full"), "keep\r\nme");
  // A missing parent folder is not created.
  EXPECT_FALSE(CriaArquivo(dir / "nofolder/x"));
  EXPECT_FALSE(qjv_testing::Exists(dir / "nofolder"));
  EXPECT_FALSE(CriaArquivo(dir / "adir"));
  EXPECT_FALSE(CriaArquivo(dir / "fifo"));  // no reader: answers at once instead of hanging
  EXPECT_FALSE(CriaArquivo(""));

  // With an empty second argument the first is the whole path; otherwise the two are joined as
  // given, so dir + "/" and "joined" name dir/joined.
  CriaArquivoPasta(dir / "viaPasta", "");
  EXPECT_TRUE(qjv_testing::Exists(dir / "viaPasta"));
  CriaArquivoPasta(dir.path() + "/", "joined");
  EXPECT_TRUE(qjv_testing::Exists(dir / "joined"));
}

}  // namespace
}  // namespace survey
