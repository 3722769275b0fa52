// The data file's lock file "QJV_DBLock": while it exists a program is writing
// the data file. Both programs use these functions, so they agree on its path
// and its protocol.
//
// The file holds its writer's process id as decimal text and a LF. The other
// program needs no more than its existence; the id lets a start-up or a waiting
// writer tell a lock of a live writer from one left by a writer that is gone.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "posix/posix.h"

namespace survey {

// The lock file's path for the data-file path `dataPath`, derived once at
// start-up.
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

// Start-up: deletes a lock file that no live process holds (its process is
// gone, it holds no process id, it is this process's own id, or it is not a
// file at all); the lock of another live writer is kept. Answers an empty
// text when nothing blocks the next store, else one line naming the lock file
// and why it could not be removed.
std::string RemoveLockFile(const std::string& lockPath);

// Called once per wait with one line naming a lock file that blocks the store
// and cannot be removed.
using LockStuckReport = std::function<void(const std::string& message)>;

// Waits while the lock file exists, then creates it exclusively, already
// holding this process's id, so of two writers racing only one wins and the
// other waits again. Pauses a few milliseconds between tests; no bound.
// A lock whose recorded process is gone (or that is not a file) is removed
// while waiting; when that fails, `onStuck` is told once and the wait goes on.
// Answers true when this call created the file. When it cannot be created for
// any reason other than existing (missing folder, no permission) it answers
// false at once and the caller goes on without a lock.
// `whileWaiting`, when set, is called between two tests of a busy lock (the
// desktop program turns its event loop there, so its window stays alive).
bool AcquireLockFile(const std::string& lockPath, const std::function<void()>& whileWaiting = {},
                     const LockStuckReport& onStuck = {});

// Holds the lock file for one scope: acquired by the constructor, deleted by
// release() or the destructor, only when this holder created it and the file
// at the path is still that one.
class LockFileGuard {
 public:
  explicit LockFileGuard(std::string lockPath, const std::function<void()>& whileWaiting = {},
                         const LockStuckReport& onStuck = {});
  ~LockFileGuard();
  LockFileGuard(const LockFileGuard&) = delete;
  LockFileGuard& operator=(const LockFileGuard&) = delete;

  bool held() const { return held_; }
  void release();

 private:
  std::string path_;
  bool held_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Keeps this system's writers of one folder apart also where no lock file can
// be made there (a folder the writer may not change): an exclusive flock on
// the folder that holds `filePath`, which needs no write permission. Waits,
// calling `whileWaiting` between tries. A folder that cannot be opened is not
// locked (held() is false); the lock file still guards where it can be made.
class FolderLock {
 public:
  explicit FolderLock(const std::string& filePath, const std::function<void()>& whileWaiting = {});
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_.valid(); }
  void release();

 private:
  qjv::posix::UniqueFd fd_;
};

// The folder part of `filePath` ("." when it has none, "/" for a file in the root).
std::string FolderOf(const std::string& filePath);

// Whether process `pid` exists (a process of another user counts).
bool ProcessAlive(pid_t pid);

}  // namespace survey
