#include "posix/checked_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "posix/resolve_links.h"

namespace qjv::posix {

namespace {

constexpr int kNoBlock = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool Digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == s.npos; }

// An open that met a link at the checked name: EACCES, naming it.
void RefuseLinkAtName(const CheckedFile& checked, std::string* refusedLink) {
  if (refusedLink != nullptr) *refusedLink = checked.resolved;
  errno = EACCES;
}

}  // namespace

int OpenChecked(const std::string& path, CheckedFile& out, std::string& refusedLink) {
  out = CheckedFile{};
  out.path = path;
  if (const int err = ResolveLinks(path, out.resolved, refusedLink); err != 0) return err;
  const std::size_t slash = out.resolved.rfind('/');
  out.name = out.resolved.substr(slash + 1);
  if (out.name.empty()) return EISDIR;
  const std::string folder = slash == 0 ? std::string("/") : out.resolved.substr(0, slash);
  // A folder on the way may be a link: the rule follows those unchecked.
  out.folder.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!out.folder.valid()) return errno;
  // A bare reference: opening a FIFO or a device has effects of its own.
  out.file.reset(::openat(out.folder.get(), out.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!out.file.valid()) return errno == ENOENT ? 0 : errno;
  if (::fstat(out.file.get(), &out.st) != 0) return errno;
  if (S_ISLNK(out.st.st_mode)) {
    // The check found no link here: one was put in its place since.
    out.file.reset();
    refusedLink = out.resolved;
    return EACCES;
  }
  return 0;
}

int ReadChecked(const CheckedFile& checked, std::string& out) {
  if (!checked.regular()) return checked.exists() ? EINVAL : ENOENT;
  UniqueFd fd(ReopenChecked(checked, O_RDONLY));
  if (!fd.valid()) return errno;
  out.clear();
  return ReadAll(fd.get(), out);
}

int CreateChecked(const CheckedFile& checked, int flags, mode_t mode, std::string* refusedLink) {
  const int fd = ::openat(checked.folder.get(), checked.name.c_str(), flags | O_CREAT | kNoBlock, mode);
  // A link put at the name since the check is not followed.
  if (fd < 0 && errno == ELOOP) RefuseLinkAtName(checked, refusedLink);
  return fd;
}

int StillChecked(const CheckedFile& checked, std::string& refusedLink) {
  struct stat now{};
  if (::fstatat(checked.folder.get(), checked.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return errno;
    // Gone since the check: a rename puts the new file there all the same,
    // but a file that stood there was taken away by someone else.
    return checked.exists() ? ESTALE : 0;
  }
  if (S_ISLNK(now.st_mode)) {
    refusedLink = checked.resolved;
    return EACCES;
  }
  return checked.exists() && SameFile(now, checked.st) ? 0 : ESTALE;
}

int ReopenChecked(const CheckedFile& checked, int flags, std::string* refusedLink) {
  if (!checked.exists()) {
    errno = ENOENT;
    return -1;
  }
  // Truncated only once known to be the file checked, never another one put there.
  const int fd = ::openat(checked.folder.get(), checked.name.c_str(), (flags & ~(O_TRUNC | O_CREAT | O_EXCL)) | kNoBlock);
  if (fd < 0) {
    if (errno == ELOOP) RefuseLinkAtName(checked, refusedLink);
    return -1;
  }
  struct stat st{};
  int err = ::fstat(fd, &st) != 0 ? errno : (SameFile(st, checked.st) ? 0 : ESTALE);
  if (err == 0 && (flags & O_TRUNC) != 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

pid_t StrayCopyWriter(const std::string& entry, const std::string& name) {
  const std::string prefix = "." + name + ".tmp";
  std::string_view rest(entry);
  if (!rest.starts_with(prefix)) return 0;
  rest.remove_prefix(prefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == rest.npos) return 0;
  const auto pid = ParseInt32(rest.substr(0, dash), Sign::None);
  if (!pid || *pid <= 0) return 0;
  rest.remove_prefix(dash + 1);
  const std::size_t second = rest.find('-');
  return second != rest.npos && Digits(rest.substr(0, second)) && Digits(rest.substr(second + 1)) ? *pid : 0;
}

void RemoveStrayCopies(int folder, const std::string& name) {
  const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* list = ::fdopendir(listFd);
  if (list == nullptr) {
    ::close(listFd);
    return;
  }
  while (const dirent* entry = ::readdir(list)) {
    const pid_t writer = StrayCopyWriter(entry->d_name, name);
    if (writer == 0 || writer == ::getpid() || ProcessRunning(writer)) continue;
    struct stat st{};
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      (void)::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(list);
}

int Replacement::Begin(const CheckedFile& checked, mode_t newMode) {
  Abandon();
  checked_ = &checked;
  RemoveStrayCopies(checked.folder.get(), checked.name);
  // Named after the writer's process, so a copy whose writer died is found.
  static std::atomic<unsigned> counter{0};
  static thread_local std::mt19937 rng{std::random_device{}()};
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp_ = "." + checked.name + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) +
            "-" + std::to_string(rng() % 1000000);
    // Readable by the writer alone until it has the replaced file's mode:
    // another user must not open it in between and read what is written later.
    fd = ::openat(checked.folder.get(), temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  checked.exists() ? 0600 : newMode);
    if (fd < 0 && errno != EEXIST) {
      const int err = errno;
      temp_.clear();
      return err;
    }
  }
  if (fd < 0) {
    temp_.clear();
    return EEXIST;
  }
  fd_.reset(fd);
  if (checked.exists()) {
    // Keeping another user's ownership needs privilege; without it the
    // writer's own is what a new file would get anyway.
    if (checked.st.st_uid != ::geteuid() || checked.st.st_gid != ::getegid())
      (void)::fchown(fd, checked.st.st_uid, checked.st.st_gid);
    // After fchown, which may clear set-id bits.
    if (::fchmod(fd, checked.st.st_mode & 07777) != 0) {
      const int err = errno;
      Abandon();
      return err;
    }
  }
  return 0;
}

std::string Replacement::DescriptorPath() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

int Replacement::Commit(std::string& refusedLink) {
  refusedLink.clear();
  if (!fd_.valid() || checked_ == nullptr) return EBADF;
  int err = ::fsync(fd_.get()) != 0 ? errno : 0;
  if (const int closed = fd_.close(); err == 0) err = closed;
  if (err == 0) err = StillChecked(*checked_, refusedLink);
  if (err == 0 && ::renameat(checked_->folder.get(), temp_.c_str(), checked_->folder.get(), checked_->name.c_str()) != 0)
    err = errno;
  if (err != 0) {
    Abandon();
    return err;
  }
  temp_.clear();
  const int sync = ::openat(checked_->folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sync >= 0) {
    (void)::fsync(sync);
    ::close(sync);
  }
  return 0;
}

void Replacement::Abandon() noexcept {
  fd_.reset();
  if (!temp_.empty() && checked_ != nullptr) (void)::unlinkat(checked_->folder.get(), temp_.c_str(), 0);
  temp_.clear();
}

}  // namespace qjv::posix
