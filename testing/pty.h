// A pseudo-terminal pair standing in for a serial device in tests. The code
// under test opens slave_path(); the test plays the device on the master side.
// The slave starts in raw mode, so bytes pass unchanged in both directions.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qjv_testing {

class Pty {
 public:
  // Opens the pair (close-on-exec); throws std::system_error on failure.
  // The pair keeps its own slave descriptor open unless told otherwise, so the
  // master never sees a hang-up while the code under test closes and reopens.
  explicit Pty(bool keep_slave_open = true);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  int master() const { return master_; }
  int slave() const { return slave_; }  // -1 when not kept open

  // Writes all bytes as the device; throws std::system_error on failure.
  void write(std::string_view bytes);
  // Reads as the device until `count` bytes came or the deadline passed;
  // answers what arrived (fewer bytes on timeout or hang-up).
  std::string read(size_t count, std::chrono::milliseconds deadline);
  // Reads until `terminator` has arrived or the deadline passed; the answer holds
  // all that was read, the terminator and whatever came with it included.
  std::string read_until(std::string_view terminator, std::chrono::milliseconds deadline);
  // Whatever has arrived by now, without waiting.
  std::string read_available();

  // Closes the kept slave descriptor; closing the master hangs the line up.
  void close_slave();
  void close_master();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

}  // namespace qjv_testing
