// The data file's lock file "QJV_DBLock": while it exists a program is writing
// the data file. Both programs use these functions, so they agree on its path
// and its protocol.
#pragma once

#include <functional>
#include <string>
#include <string_view>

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

// Start-up: deletes a lock file left behind, whoever made it. Failures are ignored.
void RemoveLockFile(const std::string& lockPath);

// Waits while the lock file exists, then creates it exclusively
// (O_CREAT | O_EXCL), so of two writers racing only one wins and the other
// waits again. Pauses a few milliseconds between tests; no bound.
// Answers true when this call created the file. When it cannot be created for
// any reason other than existing (missing folder, no permission) it answers
// false at once and the caller goes on without a lock.
// `whileWaiting`, when set, is called between two tests of a busy lock (the
// desktop program turns its event loop there, so its window stays alive).
bool AcquireLockFile(const std::string& lockPath, const std::function<void()>& whileWaiting = {});

// Holds the lock file for one scope: acquired by the constructor, deleted by
// release() or the destructor, only when this holder created it.
class LockFileGuard {
 public:
  explicit LockFileGuard(std::string lockPath, const std::function<void()>& whileWaiting = {});
  ~LockFileGuard();
  LockFileGuard(const LockFileGuard&) = delete;
  LockFileGuard& operator=(const LockFileGuard&) = delete;

  bool held() const { return held_; }
  void release();

 private:
  std::string path_;
  bool held_ = false;
};

}  // namespace survey
