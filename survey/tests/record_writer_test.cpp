/*
 * Tests GravaAvaliacao, which stores one survey rating as an enciphered comma-separated line at
 * the top of the data file while a lock file beside that file exists. It also tests the helpers
 * around it: the record key, the date, time and rating texts, and record-line parsing. The fixture
 * pins date and time so lines compare byte for byte. Each test then sets hooks in setup to watch
 * or steer the store at a chosen step: while the lock is busy, before the new rating, on a missing
 * file or on a long wait. Several tests change Caminho in the configuration mid-store to check
 * that the lock follows the data file's folder.
 */
#include "survey/record_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <filesystem>
#include <system_error>
#include <thread>

#include "survey/cipher.h"
#include "survey/data_path.h"
#include "survey/tests/writer_fixture.h"
#include "testing/folder_flock_holder.h"
#include "testing/gone_process.h"
#include "testing/shared_folder.h"
#include "testing/wait_until.h"

namespace survey {
namespace {

using qjv_testing::Exists;
using qjv_testing::ReadFile;
using qjv_testing::WriteFile;
using testing::WriterFixture;

// WriterFixture supplies the temporary folder, the data, configuration and lock paths, the key and
// setup. The constructor pins the date and time texts.
class RecordWriter : public ::testing::Test, public WriterFixture {
 protected:
  RecordWriter() {
    setup.dateText = [] { return std::string("13/12/2026"); };
    setup.timeText = [] { return std::string("08:05"); };
  }
  // The rating text comes from RatingText(code), so codes 1 to 4 get their words and any other
  // code gets an empty text.
  StoreResult Store(std::uint8_t code, std::string_view opera = "Ana") {
    return GravaAvaliacao(code, opera, RatingText(code), setup);
  }
};

TEST_F(RecordWriter, EmptyFileGetsExactlyOneLine) {
  ASSERT_EQ(Store(4), StoreResult::Stored);
  // Each of the five fields is enciphered on its own with the key and joined by commas, with one
  // trailing LF. QTD is 1.
  EXPECT_EQ(ReadFile(data), CifraTexto(key, "13/12/2026") + "," + CifraTexto(key, "08:05") + "," +
                             CifraTexto(key, "Ana") + "," + CifraTexto(key, "MUITO SATISFEITO") + "," +
                             CifraTexto(key, "1") + "\n");
  EXPECT_FALSE(Exists(lockPath));
}

TEST_F(RecordWriter, ThreeRatingsNewestFirst) {
  // Codes stored as 4, 2, 1 read back as 1, 2, 4, because each new line goes first.
  for (std::uint8_t code : {4, 2, 1}) ASSERT_EQ(Store(code), StoreResult::Stored);
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].SENTI, "MUITO INSATISFEITO");
  EXPECT_EQ(records[1].SENTI, "INSATISFEITO");
  EXPECT_EQ(records[2].SENTI, "MUITO SATISFEITO");
  for (const auto& r : records) {
    EXPECT_EQ(r.DATA, "13/12/2026");
    EXPECT_EQ(r.HORA, "08:05");
    EXPECT_EQ(r.OPERA, "Ana");
    EXPECT_EQ(r.QTD, "1");
  }
}

// Old lines are kept as opaque text and are not deciphered; only CRLF turns into LF. The new line
// comes first, so everything after its LF must be the old lines.
TEST_F(RecordWriter, CrLfLinesRewrittenWithLfOtherwiseUnchanged) {
  WriteFile(data, "0a1b,2c\r\nffff,00\r\n");
  ASSERT_EQ(Store(3), StoreResult::Stored);
  const std::string text = ReadFile(data);
  EXPECT_EQ(text.substr(text.find('\n') + 1), "0a1b,2c\nffff,00\n");
}

TEST_F(RecordWriter, OperatorStoredWholeOrEmpty) {
  const std::string longId(200, 'x');
  ASSERT_EQ(Store(4, longId), StoreResult::Stored);
  ASSERT_EQ(Store(4, ""), StoreResult::Stored);
  ASSERT_EQ(Store(4, "Não Informado"), StoreResult::Stored);
  const auto lines = ReadDataLines(data);
  ASSERT_EQ(lines.size(), 3u);
  // Returns the n-th comma-separated field of a line, counting from zero.
  auto field = [](const std::string& line, int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = line.find(',', start) + 1;
    return line.substr(start, line.find(',', start) - start);
  };
  // Enciphered text takes two characters per byte. Não Informado is 14 bytes in UTF-8 and gives
  // 28, and the 200-byte id gives 400, so the id is stored whole.
  EXPECT_EQ(field(lines[0], 2).size(), 28u);
  EXPECT_NE(lines[1].find(",,"), std::string::npos);
  EXPECT_EQ(field(lines[1], 2), "");
  EXPECT_EQ(field(lines[2], 2).size(), 400u);
  EXPECT_EQ(Records()[2].OPERA, longId);
}

// dateText runs while the lock exists even for codes 0, 5 and 255. The store returns NotARating,
// writes nothing and removes the lock.
TEST_F(RecordWriter, NonRatingCodesStoreNothingButTakeAndReleaseTheLock) {
  for (std::uint8_t code : {0, 5, 255}) {
    bool lockSeen = false;
    setup.dateText = [&] {
      lockSeen = Exists(lockPath);
      return std::string("13/12/2026");
    };
    EXPECT_EQ(Store(code), StoreResult::NotARating) << int(code);
    EXPECT_TRUE(lockSeen) << int(code);
    EXPECT_FALSE(Exists(lockPath)) << int(code);
  }
  EXPECT_EQ(ReadFile(data), "");
}

// dtN shows date, then time, then onNewRating while the lock is still held. The hook would add !
// if the data file were already written, so the hook runs before the rewrite.
TEST_F(RecordWriter, HooksRunInOrderUnderTheLock) {
  std::string order;
  setup.dateText = [&] { return order += "d", std::string("13/12/2026"); };
  setup.timeText = [&] { return order += "t", std::string("08:05"); };
  setup.onNewRating = [&] {
    order += Exists(lockPath) ? "N" : "n";
    order += ReadFile(data).empty() ? "" : "!";
  };
  ASSERT_EQ(Store(1), StoreResult::Stored);
  EXPECT_EQ(order, "dtN");
}

// With no data file, the hook gets the path only after the lock is gone, no rating is announced,
// and the file is not created.
TEST_F(RecordWriter, MissingDataFileCallsTheHookAfterReleasingTheLock) {
  std::filesystem::remove(data);
  std::string seenPath = "<not called>";
  bool lockSeen = true;
  setup.onDataFileMissing = [&](const std::string& path) {
    seenPath = path;
    lockSeen = Exists(lockPath);
  };
  bool notified = false;
  setup.onNewRating = [&] { notified = true; };
  EXPECT_EQ(Store(4), StoreResult::DataFileMissing);
  EXPECT_EQ(seenPath, data);
  EXPECT_FALSE(lockSeen);
  EXPECT_FALSE(notified);
  EXPECT_FALSE(Exists(data));

  // A DATABASE section without Caminho passes an empty path to the hook.
  WriteFile(config, "[DATABASE]\n");
  EXPECT_EQ(Store(4), StoreResult::DataFileMissing);
  EXPECT_EQ(seenPath, "");
}

// Caminho changed (another folder chosen while a program runs): the next
// record goes to the new data file under the lock file beside it, the one a
// writer of another machine sharing that folder takes. A lock left in the old
// folder holds nothing up; one in the new folder is waited for.
TEST_F(RecordWriter, EveryRecordTakesTheLockBesideTheDataFileOfItsCaminho) {
  std::filesystem::create_directory(dir / "other");
  const std::string other = dir / "other/QJV_DB";
  const std::string otherLock = dir / "other/QJV_DBLock";
  WriteFile(other, "");
  std::string used;
  // used receives the path of the lock file the store took.
  ASSERT_EQ(GravaAvaliacao(4, "Ana", RatingText(4), setup, &used), StoreResult::Stored);
  EXPECT_EQ(used, lockPath);
  IniFile(config).WriteString(kSectionDatabase, kKeyCaminho, other);
  WriteFile(lockPath, "");   // left in the old folder: holds nothing up
  WriteFile(otherLock, "");  // a writer the store must wait for
  // waits counts busy rounds. The third removes otherLock, so exactly three rounds show the store
  // waited on the new folder's lock.
  int waits = 0;
  setup.whileLockBusy = [&] {
    if (++waits == 3) std::filesystem::remove(otherLock);
  };
  setup.giveUpWaiting = [&] { return waits > 20; };  // waiting for the old folder's lock
  std::string seen;
  setup.onNewRating = [&] { seen = ReadFile(otherLock); };
  ASSERT_EQ(GravaAvaliacao(3, "Ana", RatingText(3), setup, &used), StoreResult::Stored);
  EXPECT_EQ(used, otherLock);
  EXPECT_EQ(waits, 3);
  EXPECT_NE(seen, "") << "the store holds its own line in the new folder's lock";
  EXPECT_FALSE(Exists(otherLock));
  // The stray lock in the old folder is left as found. Each data file holds the one record sent to
  // it.
  EXPECT_EQ(ReadFile(lockPath), "");
  EXPECT_EQ(ReadDataLines(data).size(), 1u);
  EXPECT_EQ(ReadDataLines(other).size(), 1u);
}

// Caminho changed between its read and the lock: the lock taken is the old
// folder's, so the store starts over and waits for the new folder's lock.
TEST_F(RecordWriter, CaminhoChangedWhileTheLockIsTakenStartsOverWithTheNewLock) {
  std::filesystem::create_directory(dir / "other");
  const std::string other = dir / "other/QJV_DB";
  const std::string otherLock = dir / "other/QJV_DBLock";
  WriteFile(other, "");
  WriteFile(lockPath, "");  // the old folder's lock, busy when the store begins
  bool moved = false, otherFree = false;
  int waitsForOther = 0;
  // The first busy round is against the old lock. It moves Caminho, lets another writer take the
  // new folder's lock and frees the old one. Later rounds count waits on otherLock and free it on
  // the second.
  setup.whileLockBusy = [&] {
    if (!moved) {
      // Another folder chosen meanwhile, where another writer is storing.
      moved = true;
      IniFile(config).WriteString(kSectionDatabase, kKeyCaminho, other);
      WriteFile(otherLock, "");
      std::filesystem::remove(lockPath);
    } else if (++waitsForOther == 2) {
      std::filesystem::remove(otherLock);
      otherFree = true;
    }
  };
  setup.giveUpWaiting = [&] { return waitsForOther > 20; };
  bool storedAfterTheOtherWriter = false;
  // Records whether otherLock was already freed when the new line was written, which shows the
  // store did not write while the other writer held the folder.
  setup.onNewRating = [&] { storedAfterTheOtherWriter = otherFree; };
  std::string used;
  ASSERT_EQ(GravaAvaliacao(2, "Ana", RatingText(2), setup, &used), StoreResult::Stored);
  EXPECT_TRUE(storedAfterTheOtherWriter);
  EXPECT_EQ(used, otherLock);
  EXPECT_EQ(ReadDataLines(other).size(), 1u);
  // The old data file is untouched, and the old lock the store briefly took is removed.
  EXPECT_EQ(ReadFile(data), "");
  EXPECT_FALSE(Exists(lockPath));
  EXPECT_FALSE(Exists(otherLock));
}

// Caminho changed while the store waits for the old folder's lock, which is
// never freed (another folder chosen because that one is stuck): the store
// leaves that wait and goes to the new folder under its lock.
TEST_F(RecordWriter, CaminhoChangedWhileWaitingLeavesTheOldFoldersLock) {
  std::filesystem::create_directory(dir / "other");
  const std::string other = dir / "other/QJV_DB";
  WriteFile(other, "");
  WriteFile(lockPath, "");  // stays for good
  int waits = 0;
  setup.whileLockBusy = [&] {
    // Caminho moves on the second round while the old lock stays. The store must leave that wait
    // by itself before giveUpWaiting trips.
    if (++waits == 2) IniFile(config).WriteString(kSectionDatabase, kKeyCaminho, other);
  };
  setup.giveUpWaiting = [&] { return waits > 20; };  // still waiting for the old folder's lock
  std::string used;
  EXPECT_EQ(GravaAvaliacao(1, "Ana", RatingText(1), setup, &used), StoreResult::Stored);
  EXPECT_EQ(used, dir / "other/QJV_DBLock");
  EXPECT_EQ(ReadDataLines(other).size(), 1u);
  EXPECT_EQ(ReadFile(data), "");
  EXPECT_EQ(ReadFile(lockPath), "") << "another writer's lock is left alone";
  EXPECT_FALSE(Exists(dir / "other/QJV_DBLock"));
}

TEST_F(RecordWriter, KeyFromTheConfigurationWhenPresent) {
  // Chave in the DATABASE section replaces the fixture key. Records then decipher only with it,
  // and once the configuration is gone RecordKey returns the fixture's key.
  IniFile(config).WriteString(kSectionDatabase, kKeyChave, "Zz9Yy8Xx7");
  ASSERT_EQ(Store(4), StoreResult::Stored);
  EXPECT_EQ(RecordKey(config), "Zz9Yy8Xx7");
  EXPECT_EQ(Records("Zz9Yy8Xx7")[0].SENTI, "MUITO SATISFEITO");
  EXPECT_NE(Records()[0].SENTI, "MUITO SATISFEITO");
  std::filesystem::remove(config);
  EXPECT_EQ(RecordKey(config), key);
}

TEST_F(RecordWriter, InvalidKeyIsAnErrorAndNothingIsStored) {
  // Going by both lists, a valid key is nine ASCII letters or digits. Each invalid value breaks
  // that by its length (0, 1, 8 or 10) or by one other character.
  const std::string invalid[] = {"", "x", "Kq7Jv3Rm", "Kq7Jv3Rm9a", "Kq7Jv3Rm_", "Kq7 v3Rm9", "Kq7Jv3Rm\xc3"};
  for (const std::string& value : invalid) {
    SCOPED_TRACE("Chave=" + value);
    EXPECT_FALSE(IsValidRecordKey(value));
    IniFile(config).WriteString(kSectionDatabase, kKeyChave, value);
    try {
      RecordKey(config);
      ADD_FAILURE() << "accepted";
    } catch (const RecordKeyError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + config + "\""), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("Chave"), std::string::npos) << e.what();
    }
    // A bad key throws RecordKeyError, writes nothing and leaves no lock file behind.
    EXPECT_THROW(Store(4), RecordKeyError);
    EXPECT_EQ(ReadFile(data), "");
    EXPECT_FALSE(Exists(lockPath));
  }
  for (const char* valid : {"Kq7Jv3Rm9", "000000000", "abcdefghi", "ZZZZZZZZZ"}) {
    EXPECT_TRUE(IsValidRecordKey(valid)) << valid;
    IniFile(config).WriteString(kSectionDatabase, kKeyChave, valid);
    EXPECT_EQ(RecordKey(config), valid);
  }
}

TEST_F(RecordWriter, FailuresNameTheFileAndReleaseTheLock) {
  // A folder at the data path makes the read fail. The system_error names the path and the lock is
  // released.
  std::filesystem::remove(data);
  std::filesystem::create_directory(data);
  try {
    Store(4);
    FAIL() << "an unreadable data file must throw";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(data), std::string::npos) << e.what();
  }
  EXPECT_FALSE(Exists(lockPath));

  std::filesystem::remove(data);
  WriteFile(data, "");
  // An exception from onNewRating reaches the caller unchanged, the lock is released and the data
  // file keeps its contents.
  setup.onNewRating = [] { throw std::runtime_error("balloon failed"); };
  EXPECT_THROW(Store(4), std::runtime_error);
  EXPECT_FALSE(Exists(lockPath));
  EXPECT_EQ(ReadFile(data), "");
}

// A data file that is a link: followed as the kernel's protected-links rule
// allows, whatever the machine's setting. Another user's link in a sticky
// folder writable by all (/tmp) is refused: nothing written through it, and
// no copy beside its target removed.
TEST_F(RecordWriter, ADataFileLinkIsFollowedOnlyAsTheProtectedLinksRuleAllows) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root";
  using qjv_testing::kNobody;
  const std::string secret = dir / "alvo";
  // orphan is named like a temporary copy of alvo made by a process that no longer exists. It goes
  // only when the store works through the link.
  const std::string orphan = dir / (".alvo.tmp" + std::to_string(qjv_testing::GonePid()) + "-0-1");
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner, linkOwner;
    bool followed;
  };
  // Only the first row is refused: another user's link in a sticky folder writable by all. Root's
  // link, the folder owner's link, or any link in a folder that is not sticky is followed.
  const Case cases[] = {
      {"another user's link in a sticky folder writable by all", 01777, 0, kNobody, false},
      {"root's link there", 01777, 0, 0, true},
      {"the folder owner's link there", 01777, 1234, 1234, true},
      {"another user's link in a folder writable by all, not sticky", 0777, 0, kNobody, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir / ("pasta" + std::to_string(n++));
    qjv_testing::MakeFolder(folder, c.folderMode, c.folderOwner);
    const std::string link = folder + "/QJV_DB";
    qjv_testing::MakeLink(secret, link, c.linkOwner);
    IniFile(config).WriteString(kSectionDatabase, kKeyCaminho, link);
    WriteFile(secret, "", 0640);
    WriteFile(orphan, "cópia");
    if (c.followed) {
      ASSERT_EQ(Store(4), StoreResult::Stored);
      EXPECT_EQ(ReadDataLines(secret).size(), 1u);
      EXPECT_FALSE(Exists(orphan));
    } else {
      try {
        Store(4);
        ADD_FAILURE() << "stored through the link";
      } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::permission_denied);
        const std::string what = e.what();
        EXPECT_NE(what.find("\"" + link + "\""), std::string::npos) << what;
        EXPECT_NE(what.find("de outro usuário numa pasta compartilhada"), std::string::npos) << what;
      }
      EXPECT_EQ(ReadFile(secret), "");
      EXPECT_TRUE(Exists(orphan));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // No lock file is left beside the link in either case.
    EXPECT_FALSE(Exists(LockPath(link)));
  }
}

TEST_F(RecordWriter, AFifoAtTheDataPathIsAnErrorNotAWait) {
  std::filesystem::remove(data);
  ASSERT_EQ(::mkfifo(data.c_str(), 0600), 0);
  // The store runs on its own thread, so an open that blocks on the FIFO shows as a timeout
  // instead of hanging the test.
  auto store = std::async(std::launch::async, [&] { return Store(4); });
  if (store.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ::close(::open(data.c_str(), O_WRONLY | O_NONBLOCK));  // free the waiting store
    FAIL() << "the store waits on the FIFO";
  }
  try {
    store.get();
    FAIL() << "stored into a FIFO";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("\"" + data + "\""), std::string::npos) << e.what();
  }
  EXPECT_FALSE(Exists(lockPath));
}

TEST_F(RecordWriter, CopiesLeftByDeadWritersGoBeforeAStore) {
  const pid_t pid = qjv_testing::GonePid();
  // Copies named after their writer's pid are removed only when that pid is gone. Pid 1 always
  // exists, so living stays.
  const std::string orphan = dir / (".QJV_DB.tmp" + std::to_string(pid) + "-0-42");
  const std::string living = dir / ".QJV_DB.tmp1-0-42";
  WriteFile(orphan, "a whole old copy");
  WriteFile(living, "a copy being written");
  ASSERT_EQ(Store(4), StoreResult::Stored);
  EXPECT_FALSE(Exists(orphan));
  EXPECT_TRUE(Exists(living));
}

TEST_F(RecordWriter, ALongWaitIsReportedOnceAndTheStoreGoesOn) {
  // A directory at the lock path cannot be judged or removed, so the store waits. After 100 ms it
  // reports once, goes on waiting, and stores once the directory is gone.
  ASSERT_EQ(::mkdir(lockPath.c_str(), 0755), 0);  // no lock it can judge or remove
  setup.lockWaitReportAfter = std::chrono::milliseconds(100);
  std::atomic<int> reports{0};
  std::string message;
  setup.onLockWaitReport = [&](const std::string& m) {
    message = m;
    ++reports;
  };
  auto store = std::async(std::launch::async, [&] { return Store(4); });
  ASSERT_TRUE(qjv_testing::WaitUntil([&] { return reports > 0; }));
  ASSERT_EQ(reports, 1);
  EXPECT_EQ(store.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "still waits";
  EXPECT_NE(message.find("\"" + lockPath + "\""), std::string::npos) << message;
  ::rmdir(lockPath.c_str());
  EXPECT_EQ(store.get(), StoreResult::Stored);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(RecordWriter, AFolderLockHeldByAUserWhoMayOnlyReadTheFolderIsReported) {
  ASSERT_EQ(::geteuid(), 0u) << "acting as another user needs root";
  // A helper process holds flock on the folder. A report after 0 s releases it from the callback,
  // so the wait ends and the store goes on.
  qjv_testing::FolderFlockHolder holder(dir.path());
  ASSERT_TRUE(holder.held());
  setup.lockWaitReportAfter = std::chrono::milliseconds(0);
  std::vector<std::string> reports;
  setup.onLockWaitReport = [&](const std::string& m) {
    reports.push_back(m);
    holder.release();  // the holder ends: its lock goes with it
  };
  int tests = 0;
  setup.giveUpWaiting = [&] { return ++tests > 400; };  // never said: not waited on for ever
  EXPECT_EQ(Store(4), StoreResult::Stored);
  ASSERT_EQ(reports.size(), 1u);
  // The report names the folder in quotes and the holder's pid.
  EXPECT_EQ(reports[0], "A gravação da avaliação espera há mais de 0 s pela trava da pasta \"" + dir.path() +
                            "\", mantida pelo processo " + std::to_string(holder.pid()) +
                            " (flock). Ela será feita assim que essa trava for liberada.");
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_TRUE(holder.release());
}

TEST_F(RecordWriter, AWaitGivenUpStoresNothingAndLeavesTheLock) {
  // After two busy rounds the store gives up with GivenUp, writes no record and leaves the lock
  // file it did not create.
  WriteFile(lockPath, "");
  int tests = 0;
  setup.whileLockBusy = [&] { ++tests; };
  setup.giveUpWaiting = [&] { return tests >= 2; };
  EXPECT_EQ(Store(4), StoreResult::GivenUp);
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(ReadFile(lockPath), "");
}

TEST_F(RecordWriter, ADataPathAtTheLockPathIsRefusedAndKeptWhole) {
  // Caminho is set to the lock's own name. The store refuses with DataPathError naming it, and the
  // records in that file stay whole.
  const std::string records = ReadFile(data) + "00aa,11bb,22,33cc,44\n";
  WriteFile(lockPath, records);
  IniFile(config).WriteString(kSectionDatabase, kKeyCaminho, lockPath);
  try {
    Store(4);
    ADD_FAILURE() << "stored";
  } catch (const DataPathError& e) {
    EXPECT_NE(std::string(e.what()).find("\"" + lockPath + "\""), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFile(lockPath), records);
}

TEST_F(RecordWriter, NestedCallOnTheSameThreadIsRefused) {
  StoreResult nested = StoreResult::Stored;
  // A store from inside onNewRating on the same thread returns Busy instead of waiting on its own
  // lock. Only the outer record is written.
  setup.onNewRating = [&] { nested = Store(3); };
  ASSERT_EQ(Store(4), StoreResult::Stored);
  EXPECT_EQ(nested, StoreResult::Busy);
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(RecordWriter, WaitsForALockLeftBehind) {
  // A lock file with no writer behind it is still waited on: 150 ms later the store has not
  // finished.
  WriteFile(lockPath, "");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    EXPECT_EQ(Store(4), StoreResult::Stored);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(done);
  RemoveLockFile(lockPath);  // the next start of either program
  writer.join();
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(RecordWriter, ThreadsOfOneProcessStoreOneAfterTheOther) {
  std::vector<std::thread> threads;
  // Three threads store twenty ratings each, and all 60 lines are kept.
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) EXPECT_EQ(Store(2), StoreResult::Stored);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Records().size(), 60u);
}

TEST_F(RecordWriter, DefaultDateAndTimeTexts) {
  // With the hooks null the store uses the real date and time, and the line is still whole.
  setup.dateText = nullptr;
  setup.timeText = nullptr;
  ASSERT_EQ(Store(4), StoreResult::Stored);
  for (const auto& line : ReadDataLines(data)) EXPECT_TRUE(testing::IsWholeRecord(line, "Ana")) << line;
}

TEST(RecordWriterSetups, ProgramsPauses) {
  const auto desktop = DesktopWriterSetup();
  // Pauses are compared as count() in the setup's duration unit: desktop 80 and 80, console 200
  // and 500.
  EXPECT_EQ(desktop.pauseAfterLock.count(), 80);
  EXPECT_EQ(desktop.pauseBeforeUnlock.count(), 80);
  EXPECT_EQ(desktop.configPath, "/etc/QJV.ini");
  const auto console = ConsoleWriterSetup();
  EXPECT_EQ(console.pauseAfterLock.count(), 200);
  EXPECT_EQ(console.pauseBeforeUnlock.count(), 500);
}

TEST(RecordTexts, DateTimeAndRatings) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so this is the 3rd of January 2026 at 07:05. Day,
  // month, hour and minute are zero-padded, and a separator such as h replaces the colon.
  t.tm_mday = 3, t.tm_mon = 0, t.tm_year = 126, t.tm_hour = 7, t.tm_min = 5;
  EXPECT_EQ(DateText(t), "03/01/2026");
  EXPECT_EQ(TimeText(t), "07:05");
  EXPECT_EQ(TimeText(t, "h"), "07h05");
  EXPECT_EQ(RatingText(4), "MUITO SATISFEITO");
  EXPECT_EQ(RatingText(3), "SATISFEITO");
  EXPECT_EQ(RatingText(2), "INSATISFEITO");
  EXPECT_EQ(RatingText(1), "MUITO INSATISFEITO");
  // Codes outside 1 to 4 give an empty text.
  EXPECT_EQ(RatingText(0), "");
  EXPECT_EQ(RatingText(5), "");
}

TEST(RecordLine, ReadsOddLinesWithoutFailing) {
  const std::string k = "Kq7Jv3Rm9";
  // The odd field zz still reads as one character, whose expected value the test builds from the
  // key's first letter. Missing fields come back empty.
  const SurveyRecord r = ReadRecordLine(k, CifraTexto(k, "a") + ",zz");
  EXPECT_EQ(r.DATA, "a");
  EXPECT_EQ(r.HORA, std::string(1, static_cast<char>(32 ^ 'K')));
  EXPECT_EQ(r.OPERA, "");
  EXPECT_EQ(r.QTD, "");
  // Extra commas and an empty line parse without failing and leave the fields empty.
  EXPECT_EQ(ReadRecordLine(k, ",,,,,,,").QTD, "");
  EXPECT_EQ(ReadRecordLine(k, "").DATA, "");
}

}  // namespace
}  // namespace survey
