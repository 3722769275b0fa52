/*
 * Implements the pseudo-terminal pair. The constructor opens and unlocks the master, opens the
 * slave once to put its line in raw mode, and then keeps or closes that slave descriptor. Writes
 * go to the master in full through WriteAll. The three reads share read_some, which polls the
 * master and takes one chunk, and they differ only in when they stop: a byte count, a terminator,
 * or nothing ready right now. Set-up and write errors become std::system_error carrying errno.
 */
#include "testing/pty.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "posix/posix.h"

namespace qjv_testing {

namespace {

// Reads errno as it stands, so a caller that closes a descriptor before failing must put the first
// error back first.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

Pty::Pty(bool keep_slave_open) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("pty: cannot open /dev/ptmx");
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
    // close may overwrite errno, so the error from grantpt, unlockpt or ptsname_r is saved and
    // restored before fail reads it.
    int err = errno;
    ::close(master_);
    errno = err;
    fail("pty: cannot unlock the slave");
  }
  slave_path_ = name;
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    int err = errno;
    ::close(master_);
    errno = err;
    fail("pty: cannot open " + slave_path_);
  }
  struct termios t {};
  // If the attributes cannot be read, the line is left as it was and no error is raised.
  if (::tcgetattr(slave, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  if (keep_slave_open)
    slave_ = slave;
  else
    ::close(slave);
}

Pty::~Pty() {
  close_slave();
  close_master();
}

void Pty::close_slave() {
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

void Pty::close_master() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void Pty::write(std::string_view bytes) {
  if (int err = qjv::posix::WriteAll(master_, bytes)) {
    errno = err;
    fail("pty: cannot write to the master of " + slave_path_);
  }
}

namespace {

// One read of what is there after waiting up to `ms`; false on timeout or hang-up.
bool read_some(int fd, int ms, std::string& out) {
  struct pollfd p {fd, POLLIN, 0};
  int r = ::poll(&p, 1, ms);
  // A timeout, a poll error, or revents without POLLIN (for instance a hang-up alone) all count as
  // nothing read.
  if (r <= 0 || !(p.revents & POLLIN)) return false;
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;  // EIO: no slave open any more
  out.append(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace

std::string Pty::read(size_t count, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::string out;
  while (out.size() < count) {
    // The time left is worked out again on each turn, so the waits add up to no more than the
    // deadline. For example, with 100 ms and a first chunk after 30 ms, the next poll waits at
    // most 70 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() < 0) break;
    std::string chunk;
    // A chunk is up to 4096 bytes and is not trimmed, so the answer can hold more than count
    // bytes.
    if (!read_some(master_, static_cast<int>(left.count()), chunk)) break;
    out += chunk;
  }
  return out;
}

std::string Pty::read_until(std::string_view terminator, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::string out;
  // The whole buffer is searched each time, so a terminator split across two chunks is still
  // found.
  while (out.find(terminator) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() < 0) break;
    if (!read_some(master_, static_cast<int>(left.count()), out)) break;
  }
  return out;
}

std::string Pty::read_available() {
  std::string out;
  // A timeout of 0 makes poll only check, so the loop drains chunk by chunk and stops once nothing
  // is ready.
  while (read_some(master_, 0, out)) {
  }
  return out;
}

}  // namespace qjv_testing
