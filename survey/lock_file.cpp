#include "survey/lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace survey {

namespace {

using qjv::posix::UniqueFd;
using qjv::posix::WriteAll;

constexpr std::string_view kDataName = "QJV_DB";
constexpr std::string_view kLockName = "QJV_DBLock";
// Between tests of a busy lock: short, so the wait adds little, yet no spinning core.
constexpr auto kLockPollPause = std::chrono::milliseconds(3);

std::string Absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return std::string(path);
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  if (cwd.empty() || cwd.back() != '/') cwd += '/';
  return cwd + std::string(path);
}

enum class Holder {
  None,     // no file at the path
  Live,     // the recorded process exists
  Own,      // the recorded process is this one
  Gone,     // the recorded process does not exist, or the entry is no lock file
  Unknown,  // a file without a process id: an old-style lock, or one being made
};

// Reads the process id recorded in the lock file; "<digits>" with an optional LF.
Holder LockHolder(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return Holder::None;
    if (errno == ELOOP) return Holder::Gone;  // a link is never ours
    return Holder::Unknown;
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Holder::Gone;
  // One short read: a pid line is tiny, and a large planted file is no lock of ours.
  char text[32];
  ssize_t n;
  do n = ::read(fd.get(), text, sizeof text); while (n < 0 && errno == EINTR);
  fd.reset();
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof text)) return Holder::Unknown;
  std::size_t len = static_cast<std::size_t>(n);
  if (text[len - 1] == '\n') --len;
  if (len == 0 || len > 10) return Holder::Unknown;
  const auto pid = qjv::posix::ParseInt32(std::string_view(text, len), qjv::posix::Sign::None);
  if (!pid || *pid <= 0) return Holder::Unknown;
  if (*pid == ::getpid()) return Holder::Own;
  return ProcessAlive(static_cast<pid_t>(*pid)) ? Holder::Live : Holder::Gone;
}

// Removes the entry at `path`; answers an empty text or the reason it stays.
std::string RemoveEntry(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  const int err = errno;
  return "Cannot remove the lock file \"" + path + "\": " + std::strerror(err);
}

std::string PidLine() { return std::to_string(::getpid()) + "\n"; }

// Creates the lock file holding this process's id. Where the file system can,
// the file is written unnamed and then linked in, so nobody ever sees it
// without its id. Answers 0, or the errno (EEXIST when it is taken).
int CreateLock(const std::string& path, dev_t* dev, ino_t* ino) {
  const std::string line = PidLine();
  struct stat st{};
  UniqueFd fd(::open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (fd.valid()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    int err = WriteAll(fd.get(), line);
    if (err == 0 && ::fstat(fd.get(), &st) == 0 &&
        ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      *dev = st.st_dev;
      *ino = st.st_ino;
      return 0;
    }
    if (err == 0) err = errno;
    fd.reset();
    if (err != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return err;
    // No /proc: made the plain way below.
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return errno;
  }
  fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.valid()) return errno;
  (void)WriteAll(fd.get(), line);
  (void)::fstat(fd.get(), &st);
  fd.reset();
  *dev = st.st_dev;
  *ino = st.st_ino;
  return 0;
}

bool Acquire(const std::string& lockPath, const std::function<void()>& whileWaiting,
             const LockStuckReport& onStuck, dev_t* dev, ino_t* ino) {
  if (lockPath.empty()) return false;
  bool reported = false;
  for (;;) {
    const int err = CreateLock(lockPath, dev, ino);
    if (err == 0) return true;
    if (err == EINTR) continue;
    if (err != EEXIST) return false;
    if (LockHolder(lockPath) == Holder::Gone) {
      const std::string problem = RemoveEntry(lockPath);
      if (problem.empty()) continue;
      if (!reported && onStuck) onStuck(problem);
      reported = true;
    }
    if (whileWaiting) whileWaiting();
    std::this_thread::sleep_for(kLockPollPause);
  }
}

}  // namespace

std::string FolderOf(const std::string& filePath) {
  const auto slash = filePath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return filePath.substr(0, slash);
}

bool ProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::string LockPath(std::string_view dataPath) {
  std::string path = Absolute(dataPath);
  if (path.size() >= kDataName.size() && path.ends_with(kDataName)) {
    path.resize(path.size() - kDataName.size());
    return path + std::string(kLockName);
  }
  path.resize(path.rfind('/') + 1);
  return path + std::string(kLockName);
}

std::string RemoveLockFile(const std::string& lockPath) {
  if (lockPath.empty()) return {};
  switch (LockHolder(lockPath)) {
    case Holder::None:
    case Holder::Live:
      return {};
    default:
      return RemoveEntry(lockPath);
  }
}

bool AcquireLockFile(const std::string& lockPath, const std::function<void()>& whileWaiting,
                     const LockStuckReport& onStuck) {
  dev_t dev;
  ino_t ino;
  return Acquire(lockPath, whileWaiting, onStuck, &dev, &ino);
}

LockFileGuard::LockFileGuard(std::string lockPath, const std::function<void()>& whileWaiting,
                             const LockStuckReport& onStuck)
    : path_(std::move(lockPath)) {
  held_ = Acquire(path_, whileWaiting, onStuck, &dev_, &ino_);
}

LockFileGuard::~LockFileGuard() { release(); }

void LockFileGuard::release() {
  if (!held_) return;
  held_ = false;
  // A lock that another start-up removed and someone else made anew is theirs:
  // the file must still be the one made here (a new file may get the same
  // inode number) and still hold this process's id.
  struct stat st{};
  if (::lstat(path_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) return;
  if (LockHolder(path_) == Holder::Own) (void)::unlink(path_.c_str());
}

FolderLock::FolderLock(const std::string& filePath, const std::function<void()>& whileWaiting) {
  fd_.reset(::open(FolderOf(filePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.valid()) return;
  while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      release();
      return;
    }
    if (whileWaiting) whileWaiting();
    std::this_thread::sleep_for(kLockPollPause);
  }
}

FolderLock::~FolderLock() { release(); }

// Closing drops the flock.
void FolderLock::release() { fd_.reset(); }

}  // namespace survey
