/*
 * Implements the shared POSIX plumbing. UniqueFd moves ownership by pairing release, which empties
 * the source, with reset, which closes the old descriptor before taking the new one. The read
 * loops grow or reuse a buffer and retry interrupted calls. The write loops consume partial writes
 * until nothing is left. The file tests wrap stat or lstat. Number parsing splits a sign from the
 * digits, then builds a 64-bit magnitude bounded just past the 32-bit range. ErrorText feeds a
 * std::error_category whose conditions stay generic.
 */
#include "posix/posix.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/uio.h>
#include <signal.h>
#include <unistd.h>

namespace qjv::posix {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // The source is emptied before reset closes this object's old descriptor, so no descriptor ends
  // up owned twice.
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) noexcept {
  // Linux frees the descriptor even when close is interrupted: never retried.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() noexcept {
  if (fd_ < 0) return 0;
  // release runs first, so the object is already empty when close fails, and no later reset closes
  // the number again.
  const int rc = ::close(release());
  return rc == 0 ? 0 : errno;
}

int ReadAll(int fd, std::string& out) {
  // Appends after whatever `out` already holds.
  size_t used = out.size();
  struct stat st {};
  // One byte more than the size: the read that finds the end needs room too.
  const size_t expected = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
                              ? static_cast<size_t>(st.st_size) + 1
                              : 64 * 1024;
  // A 10-byte regular file reserves 11 bytes: the first read fills 10, and the second finds the
  // end in the spare byte. An empty file, a pipe or a failed fstat starts with 64 KiB instead.
  out.resize(used + expected);
  for (;;) {
    // Doubling whenever the buffer is full keeps every read's count above zero, since a zero-count
    // read answers 0, which would look like end of file.
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n > 0) {
      used += static_cast<size_t>(n);
    } else if (n == 0) {
      out.resize(used);
      return 0;
    } else if (errno != EINTR) {
      const int err = errno;
      // On failure `out` keeps the bytes read before the error.
      out.resize(used);
      return err;
    }
  }
}

int ReadInChunks(int fd, std::size_t chunkSize, const std::function<void(std::string_view)>& onChunk) {
  // A chunk size of 0 becomes 1, because reading zero bytes answers 0 and would end the loop as if
  // at end of file.
  std::string buffer(chunkSize > 0 ? chunkSize : 1, '\0');
  for (;;) {
    const ssize_t n = RetryInterrupted([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    // The view points into `buffer`, which the next read overwrites, so onChunk must copy anything
    // it keeps.
    onChunk(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

int WriteAll(int fd, std::string_view data, WhenFull whenFull) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Waiting happens only with WhenFull::Wait. poll with a timeout of -1 blocks until the
      // descriptor is writable again.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && whenFull == WhenFull::Wait) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      return errno;
    }
    if (n == 0) return EIO;  // no progress: never spin
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int WriteAll(int fd, std::string_view first, std::string_view second) {
  while (!first.empty() || !second.empty()) {
    iovec parts[2];
    int count = 0;
    // Empty views are left out. The loop condition guarantees at least one part, so count is 1 or
    // 2.
    if (!first.empty()) parts[count++] = {const_cast<char*>(first.data()), first.size()};
    if (!second.empty()) parts[count++] = {const_cast<char*>(second.data()), second.size()};
    const ssize_t n = ::writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    size_t done = static_cast<size_t>(n);
    // Say first is 5 bytes, second is 10, and writev writes 8. Then first is consumed whole and
    // second loses its first 3 bytes.
    const size_t fromFirst = std::min(done, first.size());
    first.remove_prefix(fromFirst);
    second.remove_prefix(done - fromFirst);
  }
  return 0;
}

int ReadFile(const std::string& path, std::string& out, int extraFlags) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | extraFlags));
  if (!fd.valid()) return errno;
  return ReadAll(fd.get(), out);
}

// kill with signal 0 only tests for the process. EPERM means it exists but belongs to another
// user. pids of 0 or below are excluded because kill would address process groups.
bool ProcessRunning(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

int CurrentFolder(std::string& out) {
  std::string cwd(PATH_MAX, '\0');
  // getcwd answers ERANGE while the buffer is too short, so the buffer doubles until the path
  // fits.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return errno;
    cwd.resize(cwd.size() * 2);
  }
  // glibc fails with ENOENT itself where the kernel answers "(unreachable)"
  // (a folder outside this process's root)
  cwd.resize(cwd.find('\0'));
  out = std::move(cwd);
  return 0;
}

namespace {

// stat follows links. EntryExists uses lstat to see the link itself.
bool Stat(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// Sign and digits of a decimal integer; false when the text is not one.
bool Split(std::string_view text, Sign sign, bool& negative, std::string_view& digits) {
  negative = false;
  // A sign is taken only with Sign::Allowed. With Sign::None a leading '+' fails in the digit loop
  // below.
  if (sign == Sign::Allowed && !text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Empty text, or a lone "+" or "-", is not a number.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  digits = text;
  return true;
}

// The magnitude, stopping once it passes the 32-bit range.
int64_t Magnitude(std::string_view digits) {
  int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Stopping once past 2^31 keeps int64 from overflowing however many digits follow. 2^31 itself
    // is still accepted so that "-2147483648" becomes INT32_MIN.
    if (value > int64_t{INT32_MAX} + 1) return value;
  }
  return value;
}

}  // namespace

bool Exists(const std::string& path) {
  struct stat st {};
  return Stat(path, st);
}

bool EntryExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return Stat(path, st) && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return Stat(path, st) && S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::string& path) { return IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0; }

std::optional<int32_t> ParseInt32(std::string_view text, Sign sign) {
  bool negative = false;
  std::string_view digits;
  if (!Split(text, sign, negative, digits)) return std::nullopt;
  const int64_t value = negative ? -Magnitude(digits) : Magnitude(digits);
  // "2147483648" gives 2147483648, above INT32_MAX, so the answer is nothing. Leading zeros, as in
  // "0007", parse as 7.
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<int32_t> ParseInt32Clamped(std::string_view text) {
  bool negative = false;
  std::string_view digits;
  if (!Split(text, Sign::Allowed, negative, digits)) return std::nullopt;
  const int64_t value = negative ? -Magnitude(digits) : Magnitude(digits);
  // "99999999999" returns early from Magnitude with a value already above INT32_MAX, so the answer
  // is INT32_MAX.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

std::string ErrorText(int err) {
  switch (err) {
    case ENOENT: return "arquivo ou pasta inexistente";
    case EACCES: return "permissão negada";
    case EPERM: return "operação não permitida";
    case EISDIR: return "é uma pasta";
    case ENOTDIR: return "um componente do caminho não é uma pasta";
    case EEXIST: return "o arquivo já existe";
    case ENOSPC: return "não há espaço no dispositivo";
    case EDQUOT: return "cota de disco excedida";
    case EROFS: return "sistema de arquivos somente para leitura";
    case EINVAL: return "argumento inválido";
    case ELOOP: return "links simbólicos demais no caminho";
    case EIO: return "erro de entrada/saída";
    case ENAMETOOLONG: return "nome de arquivo longo demais";
    case EMFILE:
    case ENFILE: return "arquivos abertos demais";
    case EBUSY: return "dispositivo ou recurso ocupado";
    // What the checked-file code answers for a name given to another file meanwhile.
    case ESTALE: return "o arquivo foi trocado por outro durante a operação";
    case EAGAIN: return "recurso temporariamente indisponível";
    case EFBIG: return "arquivo grande demais";
    case ENOMEM: return "memória insuficiente";
    case ETXTBSY: return "arquivo de texto ocupado";
    case EXDEV: return "o caminho está em outro sistema de arquivos";
    case ENXIO: return "dispositivo ou endereço inexistente";
    default: return std::strerror(err);
  }
}

namespace {

class PortugueseCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "sistema"; }
  std::string message(int ev) const override { return ErrorText(ev); }
  // Mapping to generic_category is what lets codes of this category compare equal to std::errc
  // values.
  std::error_condition default_error_condition(int ev) const noexcept override {
    return {ev, std::generic_category()};
  }
};

}  // namespace

const std::error_category& ErrorCategory() noexcept {
  // One object is built on first use and shared by every call. Error categories compare by
  // address, so every code needs this same instance.
  static const PortugueseCategory category;
  return category;
}

}  // namespace qjv::posix
