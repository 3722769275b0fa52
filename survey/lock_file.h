// The data file's lock file "QJV_DBLock": while it exists a program is writing
// the data file. Both programs use these functions, so they agree on its path
// and its protocol.
//
// The file holds one line: its writer's process id, that process's start time
// (clock ticks after boot, /proc/<pid>/stat), the boot id and the machine's
// identity (MachineId, a keyed hash of the machine id), separated by blanks. The other program needs no more
// than its existence; the line lets a start-up or a waiting writer tell a lock
// of a live writer from one left by a writer that is gone, also after a reboot
// gave its id to another process. A lock of another machine (programs sharing
// a data folder over the network) cannot be judged from here: it is waited on
// like a live writer's and never removed. Older writers wrote the bare
// process id, the line without the machine, or the machine's raw identity;
// those lines keep their meaning (judged as written on this machine).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "posix/posix.h"

namespace survey {

// The lock file's path for the data-file path `dataPath`: the start-up's, and
// each store's from the Caminho it stores under.
// - A path ending in "QJV_DB" gets those six characters replaced by
//   "QJV_DBLock" (for "/srv/QJV_DB" that is "/srv/QJV_DBLock"; a folder typed
//   without its final "/" such as "/srv/dadosQJV_DB" gives "/srv/dadosQJV_DBLock",
//   still beside the data file).
// - Any other path gets the file "QJV_DBLock" in the data file's folder.
// - A path that does not begin with "/" is first made absolute against the
//   current working directory (lexically, links are not resolved): a relative
//   data-file path is opened against that same directory, so the lock lies
//   beside the data file and does not move if the directory changes later.
std::string LockPath(std::string_view dataPath);

// Start-up: deletes a lock file that no live writer holds, and nothing else:
// only an empty file or a file holding one lock line of this machine (this
// format or an older one) whose writer is gone, runs no more, or is this
// process. A lock of another machine stays, as a live writer's does. A file
// with any other content, or an entry that is no regular file, stays and is
// named. Answers an empty text when nothing blocks the next store, else one
// line naming the lock file and why it stays.
std::string RemoveLockFile(const std::string& lockPath);

// Why `dataPath` cannot serve as the data-file path beside the lock file
// `lockPath`: the lock file would be the data file itself (the same path as
// the system sees it, cut at a NUL byte, or the same file through links).
// Empty when they are two files.
std::string LockClashProblem(const std::string& dataPath, const std::string& lockPath);

// How a writer waits for the lock file; every member may be left empty.
struct LockWait {
  // Called between two tests of a busy lock (the desktop program turns its
  // event loop there, so its window stays alive).
  std::function<void()> whileWaiting;
  // Asked between two tests; true ends the wait without the lock.
  std::function<bool()> giveUp;
  // Told once per wait, with one line naming the lock file and, where known,
  // its process: when a lock whose writer is gone cannot be removed, or when
  // the wait has lasted `reportAfter`.
  std::function<void(const std::string& message)> onReport;
  std::chrono::milliseconds reportAfter{5000};
};

// Tests of a busy lock come at most this often (20 a second).
inline constexpr std::chrono::milliseconds kLockPollPause{50};

enum class LockResult {
  Held,       // this call created the lock file
  NotHeld,    // it cannot be made there (missing folder, no permission): go on without it
  GivenUp,    // LockWait::giveUp answered true
};

// Waits while the lock file exists, then creates it exclusively, already
// holding this process's lock line, so of two writers racing only one wins and
// the other waits again. A lock whose writer is gone is removed while waiting.
LockResult AcquireLockFile(const std::string& lockPath, const LockWait& wait = {});

// Holds the lock file for one scope: acquired by the constructor, deleted by
// release() or the destructor, only when this holder created it and the file
// at the path is still that one.
class LockFileGuard {
 public:
  explicit LockFileGuard(std::string lockPath, const LockWait& wait = {});
  ~LockFileGuard();
  LockFileGuard(const LockFileGuard&) = delete;
  LockFileGuard& operator=(const LockFileGuard&) = delete;

  bool held() const { return result_ == LockResult::Held; }
  bool givenUp() const { return result_ == LockResult::GivenUp; }
  void release();

 private:
  std::string path_;
  LockResult result_ = LockResult::NotHeld;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Keeps this system's writers of one folder apart also where no lock file can
// be made there (a folder the writer may not change): an exclusive flock on
// the folder that holds `filePath`, which needs no write permission. Waits,
// calling `whileWaiting` between tries. A folder that cannot be opened is not
// locked (held() is false); the lock file still guards where it can be made.
// Anyone who may read the folder can take that flock and hold every store (a
// lock on the data file would do no better: a read lock, which any reader of
// the file may take, stops a write lock), so a wait that has lasted
// `reportAfter` is told to `onReport` once, naming the folder and, where
// /proc/locks shows them, the processes holding it. givenUp() tells a wait
// ended by `giveUp`.
class FolderLock {
 public:
  explicit FolderLock(const std::string& filePath, const LockWait& wait = {});
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_.valid(); }
  bool givenUp() const { return givenUp_; }
  void release();

 private:
  qjv::posix::UniqueFd fd_;
  bool givenUp_ = false;
};

// Where this machine's identity is read from.
inline constexpr const char* kMachineIdPath = "/etc/machine-id";

// The machine's own identity: `machineIdPath`'s first line (blanks at its end
// dropped), or the host name where that file is missing, empty or not one
// printable word; empty when neither is known. RawMachineId() is the one of
// kMachineIdPath, read once. Lock lines do not carry it, as the machine-id
// manual asks of applications: a lock line naming it is an older writer's
// and still counts as this machine's.
std::string RawMachineIdFrom(const std::string& machineIdPath);
const std::string& RawMachineId();

// The word lock lines carry for the machine: a keyed hash of the raw identity
// made as systemd's sd_id128_get_machine_app_specific() makes it (HMAC-SHA256
// keyed with the machine id's 16 bytes, or with the host name's bytes where
// that is the identity, over a fixed application id of this program; the
// first 16 bytes marked as a version-4 UUID), 32 lower-case hex digits; empty
// when the raw identity is. MachineId() is the one of kMachineIdPath, made once.
std::string MachineIdFrom(const std::string& machineIdPath);
const std::string& MachineId();

}  // namespace survey
