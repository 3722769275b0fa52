#include "survey/record_writer.h"

#include <mutex>
#include <thread>

#include "posix/posix.h"
#include "survey/atomic_file.h"
#include "survey/data_file.h"
#include "survey/data_path.h"
#include "survey/lock_file.h"
#include "survey/record.h"

namespace survey {

namespace {

std::mutex& WriterMutex() {
  static std::mutex m;
  return m;
}

thread_local bool insideWriter = false;

struct InsideMark {
  InsideMark() { insideWriter = true; }
  ~InsideMark() { insideWriter = false; }
};

void Pause(std::chrono::milliseconds ms) {
  if (ms.count() > 0) std::this_thread::sleep_for(ms);
}

RecordWriterSetup WriterSetup(int afterLockMs, int beforeUnlockMs) {
  RecordWriterSetup s;
  s.pauseAfterLock = std::chrono::milliseconds(afterLockMs);
  s.pauseBeforeUnlock = std::chrono::milliseconds(beforeUnlockMs);
  return s;
}

void CheckNoClash(const std::string& dataPath, const std::string& lockPath) {
  if (dataPath.empty() || lockPath.empty()) return;
  if (std::string problem = LockClashProblem(dataPath, lockPath); !problem.empty())
    throw DataPathError(problem);
}

// The lock file of the data file at `dataPath`; none for an empty path.
std::string LockPathOf(const std::string& dataPath) { return dataPath.empty() ? std::string() : LockPath(dataPath); }

}  // namespace

RecordWriterSetup DesktopWriterSetup() { return WriterSetup(80, 80); }

RecordWriterSetup ConsoleWriterSetup() { return WriterSetup(200, 500); }

StoreResult GravaAvaliacao(std::uint8_t code, std::string_view opera, std::string_view senti,
                           const RecordWriterSetup& setup, std::string* lockPathOut) {
  if (insideWriter) return StoreResult::Busy;
  const InsideMark mark;
  const std::lock_guard<std::mutex> oneAtATime(WriterMutex());

  const auto readCaminho = [&] { return IniFile(setup.configPath).ReadString(kSectionDatabase, kKeyCaminho, ""); };
  // Another machine's writer knows only the lock file beside the data file:
  // the one to hold is the one of the folder this record goes to.
  std::string caminho = readCaminho();
  for (;;) {
    const std::string lockPath = LockPathOf(caminho);
    if (lockPathOut) *lockPathOut = lockPath;
    // A data path at the lock path would be waited for as a lock for ever, and
    // deleted as one by the next start-up.
    CheckNoClash(caminho, lockPath);

    // Caminho changed while this lock is waited for (another folder chosen,
    // maybe because this one's lock is stuck): the wait ends and the store
    // starts over with the new folder's lock.
    bool moved = false;
    const LockWait wait{setup.whileLockBusy,
                        [&] {
                          if (setup.giveUpWaiting && setup.giveUpWaiting()) return true;
                          std::string now = readCaminho();
                          if (LockPathOf(now) == lockPath) return false;
                          caminho = std::move(now);
                          return moved = true;
                        },
                        setup.onLockWaitReport, setup.lockWaitReportAfter};
    LockFileGuard lock(lockPath, wait);
    if (lock.givenUp()) {
      if (moved) continue;
      return StoreResult::GivenUp;
    }
    Pause(setup.pauseAfterLock);

    std::string date = setup.dateText ? setup.dateText() : DateText(LocalNow());
    std::string time = setup.timeText ? setup.timeText() : TimeText(LocalNow());

    if (!IsRatingCode(code)) {
      Pause(setup.pauseBeforeUnlock);
      return StoreResult::NotARating;
    }

    // Settings are never cached: the path and the key are read for every record.
    const IniFile ini(setup.configPath);
    const std::string dataPath = ini.ReadString(kSectionDatabase, kKeyCaminho, "");
    // Caminho changed while this store took the lock: that lock guards another
    // folder. Start over with the lock of the new one.
    if (LockPathOf(dataPath) != lockPath) {
      caminho = dataPath;
      continue;
    }
    const std::string key = RecordKey(ini);
    CheckNoClash(dataPath, lockPath);
    if (dataPath.empty() || !qjv::posix::Exists(dataPath)) {
      lock.release();
      if (setup.onDataFileMissing) setup.onDataFileMissing(dataPath);
      return StoreResult::DataFileMissing;
    }

    if (setup.onNewRating) setup.onNewRating();

    const SurveyRecord record{std::move(date), std::move(time), std::string(opera), std::string(senti), "1"};
    {
      const FolderLock folder(dataPath, LockWait{setup.whileLockBusy, setup.giveUpWaiting, setup.onLockWaitReport,
                                                 setup.lockWaitReportAfter});
      if (folder.givenUp()) return StoreResult::GivenUp;
      // The rewrite removes the copies its dead writers left (Replacement).
      PrependDataLine(dataPath, RecordLine(key, record));
    }

    Pause(setup.pauseBeforeUnlock);
    lock.release();
    return StoreResult::Stored;
  }
}

}  // namespace survey
