#include "survey/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "posix/posix.h"
#include "posix/checked_file.h"
#include "posix/resolve_links.h"

namespace survey {

namespace {

using qjv::posix::CheckedFile;
using qjv::posix::UniqueFd;
using qjv::posix::WriteAll;

using Producer = std::function<void(const ChunkSink& write)>;

// `what` and the file, and where a link was not followed, why.
[[noreturn]] void Fail(int err, const char* what, const std::string& path, const std::string& refused = {}) {
  throw std::system_error(err, qjv::posix::ErrorCategory(), qjv::posix::WriteFailureText(what, path, refused));
}


// The file at `path` under the protected-links rule, held by descriptor from
// here on: whatever the name becomes meanwhile, the file read or replaced is
// the one checked. Throws naming `path` (and a refused link) on failure.
CheckedFile Check(const std::string& path, const char* what) {
  CheckedFile checked;
  std::string refused;
  if (const int err = qjv::posix::OpenChecked(path, checked, refused); err != 0) Fail(err, what, path, refused);
  return checked;
}

// A regular file to read, opened without blocking (a FIFO or a device at the
// path must not hang the caller). With missingIsEmpty, a missing file gives a
// checked file without a descriptor instead of an error.
CheckedFile CheckForRead(const std::string& path, bool missingIsEmpty) {
  CheckedFile checked;
  std::string refused;
  if (const int err = qjv::posix::OpenChecked(path, checked, refused); err != 0) {
    // A missing folder on the way: no file either.
    if (missingIsEmpty && err == ENOENT) return CheckedFile{};
    Fail(err, "Não foi possível abrir o arquivo", path, refused);
  }
  if (!checked.exists()) {
    if (missingIsEmpty) return checked;
    Fail(ENOENT, "Não foi possível abrir o arquivo", path);
  }
  if (!checked.regular())
    Fail(S_ISDIR(checked.st.st_mode) ? EISDIR : EINVAL, "Não foi possível abrir o arquivo (não é um arquivo comum)", path);
  return checked;
}

// The checked file's contents, chunk by chunk, from a descriptor of its own
// (ReopenChecked), so it can be read again.
void ReadCheckedChunks(const CheckedFile& checked, const ChunkSink& onChunk, std::size_t chunkSize) {
  if (!checked.exists()) Fail(ENOENT, "Não foi possível abrir o arquivo", checked.path);
  std::string refused;
  const UniqueFd fd(qjv::posix::ReopenChecked(checked, O_RDONLY, &refused));
  if (!fd.valid()) {
    const int err = errno;
    Fail(err, "Não foi possível abrir o arquivo", checked.path, refused);
  }
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  if (const int err = qjv::posix::ReadInChunks(fd.get(), chunkSize, onChunk); err != 0)
    Fail(err, "Não foi possível ler o arquivo", checked.path);
}

// Without the crash safety of a rename (a kill mid-write can tear the file),
// but never cut short: the file keeps its contents until the new ones are
// complete in memory and the space for them is reserved, so a full disk
// changes nothing. The caller keeps other writers away (FolderLock).
void RewriteInPlace(const CheckedFile& checked, const Producer& produce) {
  const std::string& path = checked.path;
  std::string contents;
  produce([&](std::string_view chunk) { contents.append(chunk); });
  // The file checked, never what the name holds now.
  std::string refused;
  UniqueFd fd(qjv::posix::ReopenChecked(checked, O_WRONLY, &refused));
  if (!fd.valid()) {
    const int err = errno;
    // No file to rewrite: the folder's refusal is the reason.
    if (err == ENOENT) Fail(EACCES, "Não foi possível gravar o arquivo", path);
    Fail(err, "Não foi possível gravar o arquivo", path, refused);
  }
  const off_t newSize = static_cast<off_t>(contents.size());
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) Fail(errno, "Não foi possível gravar o arquivo", path);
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
    const ssize_t w = qjv::posix::RetryInterrupted([&] { return ::pwrite(fd.get(), rest.data(), rest.size(), offset); });
    if (w < 0) Fail(errno, "Não foi possível gravar o arquivo", path);
    rest.remove_prefix(static_cast<std::size_t>(w));
    offset += w;
  }
  if (::ftruncate(fd.get(), offset) != 0) Fail(errno, "Não foi possível gravar o arquivo", path);
  if (::fsync(fd.get()) != 0) Fail(errno, "Não foi possível gravar o arquivo", path);
}

void RewriteChecked(const CheckedFile& checked, const Producer& produce) {
  const std::string& path = checked.path;
  if (checked.exists() && !checked.regular())
    Fail(S_ISDIR(checked.st.st_mode) ? EISDIR : EINVAL, "Não foi possível gravar o arquivo (não é um arquivo comum)",
         path);
  qjv::posix::Replacement replacement;
  if (const int err = replacement.Begin(checked); err != 0) {
    // A file its users may change in a folder they may not (an /etc file
    // made writable for them): rewrite it where it stands instead.
    if (err == EACCES || err == EPERM) return RewriteInPlace(checked, produce);
    Fail(err, "Não foi possível gravar o arquivo", path);
  }
  produce([&](std::string_view chunk) {
    if (const int err = WriteAll(replacement.fd(), chunk); err != 0) Fail(err, "Não foi possível gravar o arquivo", path);
  });
  std::string refused;
  if (const int err = replacement.Commit(refused); err != 0) {
    // A sticky folder refuses to replace another user's file that this
    // user may still write: rewrite it where it stands.
    if (err == EPERM) return RewriteInPlace(checked, produce);
    Fail(err, "Não foi possível substituir o arquivo", path, refused);
  }
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  std::string data;
  ReadCheckedChunks(CheckForRead(path, false), [&](std::string_view chunk) { data.append(chunk); }, 1 << 20);
  return data;
}

std::string ReadWholeFileIfExists(const std::string& path) {
  const CheckedFile checked = CheckForRead(path, true);
  std::string data;
  if (checked.exists()) ReadCheckedChunks(checked, [&](std::string_view chunk) { data.append(chunk); }, 1 << 20);
  return data;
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

void RewriteFileAtomicallyWith(const std::string& path, const Producer& produce) {
  RewriteChecked(Check(path, "Não foi possível gravar o arquivo"), produce);
}

void RewriteFileWithOld(const std::string& path,
                        const std::function<void(const OldContents& old, const ChunkSink& write)>& produce) {
  const CheckedFile checked = Check(path, "Não foi possível gravar o arquivo");
  // The old contents are read first: what stands there is judged as a read.
  if (checked.exists() && !checked.regular())
    Fail(S_ISDIR(checked.st.st_mode) ? EISDIR : EINVAL, "Não foi possível abrir o arquivo (não é um arquivo comum)", path);
  const OldContents old = [&](const ChunkSink& onChunk) { ReadCheckedChunks(checked, onChunk, 1 << 20); };
  RewriteChecked(checked, [&](const ChunkSink& write) { produce(old, write); });
}

void RemoveOrphanedCopies(const std::string& path) {
  CheckedFile checked;
  std::string refused;
  if (qjv::posix::OpenChecked(path, checked, refused) != 0) return;
  qjv::posix::RemoveStrayCopies(checked.folder.get(), checked.name);
}

}  // namespace survey
