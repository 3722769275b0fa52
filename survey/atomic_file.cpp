#include "survey/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "posix/posix.h"
#include "posix/resolve_links.h"
#include "survey/lock_file.h"

namespace survey {

namespace {

using qjv::posix::ReadAll;
using qjv::posix::UniqueFd;
using qjv::posix::WriteAll;

[[noreturn]] void Fail(int err, const char* what, const std::string& path) {
  throw std::system_error(err, qjv::posix::ErrorCategory(), std::string(what) + " \"" + path + "\"");
}

// Opens `path` for reading without blocking (a FIFO or a device at the path
// must not hang the caller) and accepts only a regular file or a link to one.
// With missingIsEmpty, a missing file gives no descriptor instead of an error.
UniqueFd OpenRegularForRead(const std::string& path, bool missingIsEmpty) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    if (missingIsEmpty && errno == ENOENT) return fd;
    Fail(errno, "Não foi possível abrir o arquivo", path);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) Fail(errno, "Não foi possível abrir o arquivo", path);
  if (!S_ISREG(st.st_mode))
    Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "Não foi possível abrir o arquivo (não é um arquivo comum)", path);
  return fd;
}

std::string ReadOpened(const UniqueFd& fd, const std::string& path) {
  std::string data;
  if (const int err = ReadAll(fd.get(), data); err != 0) Fail(err, "Não foi possível ler o arquivo", path);
  return data;
}

// Named after the target and the writer's process id, so a copy whose writer
// died can be found and removed (RemoveOrphanedCopies).
std::string TempName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  static thread_local std::mt19937 rng{std::random_device{}()};
  const auto slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return dir + "." + base + ".tmp" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1)) + "-" + std::to_string(rng() % 1000000);
}

void SyncFolder(const std::string& target) {
  const UniqueFd fd(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) (void)::fsync(fd.get());
}

// Without the crash safety of a rename (a kill mid-write can tear the file),
// but never cut short: the file keeps its contents until the new ones are
// complete in memory and the space for them is reserved, so a full disk
// changes nothing. The caller keeps other writers away (FolderLock).
void RewriteInPlace(const std::string& path, const std::string& target,
                    const std::function<void(const std::function<void(std::string_view)>& write)>& produce) {
  std::string contents;
  produce([&](std::string_view chunk) { contents.append(chunk); });
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  // No file to rewrite: the folder's refusal is the reason.
  if (!fd.valid()) Fail(errno == ENOENT ? EACCES : errno, "Não foi possível gravar o arquivo", path);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) Fail(errno, "Não foi possível gravar o arquivo", path);
  if (!S_ISREG(st.st_mode)) Fail(EINVAL, "Não foi possível gravar o arquivo (não é um arquivo comum)", path);
  const off_t newSize = static_cast<off_t>(contents.size());
  if (newSize > st.st_size) {
    // Reserve past the end without changing the size; where the file system
    // cannot, reserve the plain way and give back the size on failure.
    if (::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, newSize) != 0) {
      if (errno != EOPNOTSUPP && errno != ENOSYS) Fail(errno, "Não foi possível gravar o arquivo", path);
      const int err = ::posix_fallocate(fd.get(), 0, newSize);
      if (err != 0) {
        (void)::ftruncate(fd.get(), st.st_size);
        Fail(err, "Não foi possível gravar o arquivo", path);
      }
    }
  }
  std::string_view rest = contents;
  off_t offset = 0;
  while (!rest.empty()) {
    const ssize_t w = ::pwrite(fd.get(), rest.data(), rest.size(), offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      Fail(errno, "Não foi possível gravar o arquivo", path);
    }
    rest.remove_prefix(static_cast<std::size_t>(w));
    offset += w;
  }
  if (::ftruncate(fd.get(), offset) != 0) Fail(errno, "Não foi possível gravar o arquivo", path);
  if (::fsync(fd.get()) != 0) Fail(errno, "Não foi possível gravar o arquivo", path);
}

// "<dir>/.<base>.tmp": the start of every temporary copy's name for `target`.
std::pair<std::string, std::string> TempPrefix(const std::string& target) {
  const auto slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return {FolderOf(target), "." + base + ".tmp"};
}

// The writer's process id in a copy's name "<prefix><pid>-<n>-<n>", or 0.
pid_t CopyWriter(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return 0;
  const auto pid = qjv::posix::ParseInt32(name.substr(0, dash), qjv::posix::Sign::None);
  if (!pid || *pid <= 0) return 0;
  const std::string_view rest = name.substr(dash + 1);
  const std::size_t second = rest.find('-');
  const auto digits = [](std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == s.npos; };
  return second != rest.npos && digits(rest.substr(0, second)) && digits(rest.substr(second + 1)) ? *pid : 0;
}

// The file a write to `path` reaches: `path` with its symbolic links followed
// as the kernel's protected-links rule allows, whatever the machine's setting
// (where a link leads to a missing file, the file it would create). Throws
// std::system_error naming `path` and, for a refused link (EACCES), the link.
std::string WriteTarget(const std::string& path) {
  std::string target, refused;
  if (const int err = qjv::posix::ResolveLinks(path, target, refused); err != 0)
    throw std::system_error(err, qjv::posix::ErrorCategory(),
                            qjv::posix::WriteFailureText("Não foi possível gravar o arquivo", path, refused));
  return target;
}

}  // namespace

std::string ReadWholeFile(const std::string& path) { return ReadOpened(OpenRegularForRead(path, false), path); }

std::string ReadWholeFileIfExists(const std::string& path) {
  const UniqueFd fd = OpenRegularForRead(path, true);
  if (!fd.valid()) return {};
  return ReadOpened(fd, path);
}

void ReadFileInChunks(const std::string& path, const std::function<void(std::string_view)>& onChunk,
                      std::size_t chunkSize) {
  const UniqueFd fd = OpenRegularForRead(path, false);
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::string buffer(chunkSize > 0 ? chunkSize : 1, '\0');
  for (;;) {
    const ssize_t r = ::read(fd.get(), buffer.data(), buffer.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail(errno, "Não foi possível ler o arquivo", path);
    }
    if (r == 0) break;
    onChunk(std::string_view(buffer.data(), static_cast<std::size_t>(r)));
  }
}


void RewriteFileAtomically(const std::string& path, std::string_view contents) {
  RewriteFileAtomically(path, contents, {});
}

void RewriteFileAtomically(const std::string& path, std::string_view head, std::string_view rest) {
  RewriteFileAtomicallyWith(path, [&](const std::function<void(std::string_view)>& write) {
    write(head);
    write(rest);
  });
}

void RewriteFileAtomicallyWith(const std::string& path,
                               const std::function<void(const std::function<void(std::string_view)>& write)>& produce) {
  const std::string target = WriteTarget(path);
  std::string temp;
  int fdNum = -1;
  for (int attempt = 0; attempt < 100 && fdNum < 0; ++attempt) {
    temp = TempName(target);
    fdNum = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fdNum < 0 && (errno == EACCES || errno == EPERM)) {
      // A file its users may change in a folder they may not (an /etc file
      // made writable for them): rewrite it where it stands instead.
      RewriteInPlace(path, target, produce);
      return;
    }
    if (fdNum < 0 && errno != EEXIST) Fail(errno, "Não foi possível gravar o arquivo", path);
  }
  if (fdNum < 0) Fail(EEXIST, "Não foi possível gravar o arquivo", path);
  UniqueFd fd(fdNum);
  try {
    struct stat st{};
    if (::lstat(target.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      if (::fchmod(fd.get(), st.st_mode & 07777) != 0) Fail(errno, "Não foi possível gravar o arquivo", path);
      // Keeping the owner needs privilege; without it the writer's own is fine.
      if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
        (void)::fchown(fd.get(), st.st_uid, st.st_gid);
        // fchown may clear set-id bits: apply the mode again.
        (void)::fchmod(fd.get(), st.st_mode & 07777);
      }
    }
    produce([&](std::string_view chunk) {
      if (const int err = WriteAll(fd.get(), chunk); err != 0) Fail(err, "Não foi possível gravar o arquivo", path);
    });
    if (::fsync(fd.get()) != 0) Fail(errno, "Não foi possível gravar o arquivo", path);
    if (const int err = fd.close(); err != 0) Fail(err, "Não foi possível gravar o arquivo", path);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      if (errno != EPERM) Fail(errno, "Não foi possível substituir o arquivo", path);
      // A sticky folder refuses to replace another user's file that this
      // user may still write: rewrite it where it stands.
      ::unlink(temp.c_str());
      RewriteInPlace(path, target, produce);
      return;
    }
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  SyncFolder(target);
}

void RemoveOrphanedCopies(const std::string& path) {
  std::string target, refused;
  if (qjv::posix::ResolveLinks(path, target, refused) != 0) return;
  const auto [dir, prefix] = TempPrefix(target);
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return;
  const int dirFd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const pid_t writer = CopyWriter(entry->d_name, prefix);
    if (writer == 0 || writer == ::getpid() || ProcessAlive(writer)) continue;
    struct stat st{};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      (void)::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(folder);
}

}  // namespace survey
