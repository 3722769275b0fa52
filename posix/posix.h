// Small POSIX plumbing shared by the libraries and the test support: a
// descriptor owner, whole reads and writes that retry interrupted calls, file
// tests and decimal number parsing. No exceptions: failures come back as errno
// values, so each library reports them its own way.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qjv::posix {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() noexcept;
  // Closes the owned descriptor (if any) and owns fd instead.
  void reset(int fd = -1) noexcept;
  // Closes now and answers 0, or the errno of a failing close (a delayed
  // write error); the descriptor is gone either way.
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Runs a system call such as read or write (call answers -1 and sets errno
// on failure) again for as long as a signal interrupts it; answers its last
// result, errno kept.
template <typename Call>
auto RetryInterrupted(Call call) -> decltype(call()) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

// Reads until end of file, appending to out (a regular file's size is reserved
// up front, so large files are read without regrowing). Answers 0 or the errno
// of the failure.
int ReadAll(int fd, std::string& out);
// Reads until end of file in chunks of at most `chunkSize` bytes, each handed
// to onChunk in order (a file larger than memory streams through). Answers 0
// or the errno of the failure.
int ReadInChunks(int fd, std::size_t chunkSize, const std::function<void(std::string_view)>& onChunk);

// Writes all of data, across partial writes. Answers 0 or the errno of the
// failure. On a non-blocking descriptor that is full, Wait waits until it takes
// more; Fail answers EAGAIN.
enum class WhenFull { Fail, Wait };
int WriteAll(int fd, std::string_view data, WhenFull whenFull = WhenFull::Fail);
// Writes first, then second, with as few calls as the system allows (writev).
int WriteAll(int fd, std::string_view first, std::string_view second);
// Reads a whole file (opened read-only, close-on-exec, never as a controlling
// terminal, plus extraFlags such as O_NOFOLLOW). Answers 0 or the errno.
int ReadFile(const std::string& path, std::string& out, int extraFlags = 0);
// Whether a process with this id runs (one of another user's included).
bool ProcessRunning(pid_t pid);

// The process's working folder, absolute (getcwd, however long). Answers 0 or
// the errno: ENOENT where it was removed or lies outside this process's root.
int CurrentFolder(std::string& out);

// File tests; each answers false when the path cannot be examined.
bool Exists(const std::string& path);         // anything, links followed
bool EntryExists(const std::string& path);    // the entry itself, a dangling link too
bool IsRegularFile(const std::string& path);  // links followed
bool IsDirectory(const std::string& path);    // links followed
bool IsExecutableFile(const std::string& path);  // a regular file we may execute

// The whole text as a decimal integer: digits only, or with one leading '+'
// or '-' when signs are allowed. Nothing for empty text, other characters or
// a value outside the 32-bit range.
enum class Sign { None, Allowed };
std::optional<int32_t> ParseInt32(std::string_view text, Sign sign = Sign::Allowed);
// As ParseInt32 with signs allowed, but a number beyond the 32-bit range gives
// the nearest end of that range instead of nothing.
std::optional<int32_t> ParseInt32Clamped(std::string_view text);

// The reason an errno value gives, in the users' language (Brazilian
// Portuguese); the system's own text for the rare ones without a translation.
std::string ErrorText(int err);
// std::generic_category with ErrorText as its messages: codes of this category
// still compare equal to the std::errc values.
const std::error_category& ErrorCategory() noexcept;

}  // namespace qjv::posix
