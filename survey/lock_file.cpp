#include "survey/lock_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace survey {

namespace {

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

}  // namespace

std::string LockPath(std::string_view dataPath) {
  std::string path = Absolute(dataPath);
  if (path.size() >= kDataName.size() && path.ends_with(kDataName)) {
    path.resize(path.size() - kDataName.size());
    return path + std::string(kLockName);
  }
  path.resize(path.rfind('/') + 1);
  return path + std::string(kLockName);
}

void RemoveLockFile(const std::string& lockPath) {
  if (!lockPath.empty()) (void)::unlink(lockPath.c_str());
}

bool AcquireLockFile(const std::string& lockPath, const std::function<void()>& whileWaiting) {
  if (lockPath.empty()) return false;
  for (;;) {
    const int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return false;
    if (whileWaiting) whileWaiting();
    std::this_thread::sleep_for(kLockPollPause);
  }
}

LockFileGuard::LockFileGuard(std::string lockPath, const std::function<void()>& whileWaiting)
    : path_(std::move(lockPath)) {
  held_ = AcquireLockFile(path_, whileWaiting);
}

LockFileGuard::~LockFileGuard() { release(); }

void LockFileGuard::release() {
  if (held_) {
    RemoveLockFile(path_);
    held_ = false;
  }
}

}  // namespace survey
