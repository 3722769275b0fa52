#include "device/log.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix/posix.h"

namespace {

// Read without the lock by every Write_Log; changed only by Start_Log/Stop_Log.
std::atomic<bool> Log_Active{false};
std::atomic<int32_t> Debug_Level{0};
// Guarded by Log_Lock.
std::string Log_File;
int32_t Max_Size = 0;
int32_t Lines_To_Delete = 0;
// Lives for the whole process: another thread may still be inside Write_Log
// when the section stops, so the lock is never destroyed.
std::recursive_mutex Log_Lock;
// Depth of the Log_Failures_Dropped scopes on this thread.
thread_local int Drop_Failures = 0;

const char* const Header_Stars = "**********************************";
const char* const Banner_Stars = "*******************************************";

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
  throw std::system_error(err, std::generic_category(), "log file " + path + ": " + what);
}

void Write_All(int fd, std::string_view data, const std::string& path) {
  if (int err = qjv::posix::WriteAll(fd, data)) Fail("cannot write", path, err);
}

std::string Date_Time_Prefix() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // The process's short date and long time formats.
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, "%x-%X-", &tm);
  return std::string(buf, n);
}

// Drops the first Lines_To_Delete lines. A file holding fewer lines ends up
// empty. The rest goes to a temporary file renamed over the log, so a crash
// mid-trim leaves the old file whole.
void Trim(const std::string& path) {
  std::string content;
  if (int err = qjv::posix::ReadFile(path, content)) Fail("cannot read for trimming", path, err);
  size_t pos = 0;
  for (int32_t i = 0; i < Lines_To_Delete && pos < content.size(); ++i) {
    size_t lf = content.find('\n', pos);
    pos = lf == std::string::npos ? content.size() : lf + 1;
  }

  struct stat st {};
  mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  std::string tmp = path + ".trim.XXXXXX";
  int tfd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (tfd < 0) Fail("cannot create a temporary file for trimming", path, errno);
  qjv::posix::UniqueFd out(tfd);
  try {
    ::fchmod(out.get(), mode);
    Write_All(out.get(), std::string_view(content).substr(pos), path);
    if (int err = out.close()) Fail("cannot write", path, err);
    if (::rename(tmp.c_str(), path.c_str()) != 0) Fail("cannot replace after trimming", path, errno);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

void Write_Locked(const std::string& text) {
  const std::string& path = Log_File;
  std::string line = Date_Time_Prefix() + text + "\n";

  // Created exclusively, so two processes sharing the file never both write the header.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    std::string header;
    header.append(Header_Stars).append("\n");
    header.append("*    LOG rozov_evezod.so 64      *\n");
    header.append(Header_Stars).append("\n");
    line = header + line;
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) Fail("cannot open for appending", path, errno);
  } else {
    Fail("cannot create", path, errno);
  }
  qjv::posix::UniqueFd file(fd);
  // One write per message: lines from other processes never split ours.
  Write_All(file.get(), line, path);
  if (int err = file.close()) Fail("cannot write", path, err);

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) Fail("cannot read the size of", path, errno);
  if (st.st_size > static_cast<off_t>(Max_Size)) Trim(path);
}

}  // namespace

void Write_Log(int32_t Level, const std::string& Text) {
  if (!Log_Active.load(std::memory_order_acquire) || Level > Debug_Level.load(std::memory_order_relaxed))
    return;
  if (Drop_Failures > 0) {
    try {
      std::lock_guard<std::recursive_mutex> hold(Log_Lock);
      Write_Locked(Text);
    } catch (...) {
    }
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(Log_Lock);
  Write_Locked(Text);
}

void Write_Log_No_Throw(int32_t Level, const std::string& Text) noexcept {
  try {
    Write_Log(Level, Text);
  } catch (...) {
  }
}

Log_Failures_Dropped::Log_Failures_Dropped() { ++Drop_Failures; }
Log_Failures_Dropped::~Log_Failures_Dropped() { --Drop_Failures; }

bool Start_Log(const std::string& File_Name, int32_t Max, int32_t Lines, int32_t Level) {
  bool result = false;
  if (!Log_Active.load()) {
    {
      std::lock_guard<std::recursive_mutex> hold(Log_Lock);
      Debug_Level = Level;
      Log_File = File_Name;
      Max_Size = Max;
      Lines_To_Delete = Lines;
      Log_Active = true;
    }
    Write_Log(Log_Level::Own, Banner_Stars);
    Write_Log(Log_Level::Own, "*            New Log Section 64           *");
    Write_Log(Log_Level::Own, Banner_Stars);
    result = true;
  }
  if (Level >= Debug_Level) {
    Debug_Level = Level;
    Write_Log(Log_Level::Own, "Debug_Level=" + std::to_string(Level));
  }
  return result;
}

void Open_Log(int32_t Level) {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr)
    throw std::system_error(errno, std::generic_category(), "log file serial_log: cannot read the working directory");
  if (Start_Log(std::string(buf) + "/serial_log", 500000, 1000, Level))
    Write_Log(Log_Level::Api_Result, "Serial V2.2 64bits");
}

void Stop_Log() {
  if (!Log_Active.load()) return;
  struct Deactivate {
    ~Deactivate() { Log_Active = false; }
  } deactivate;
  Write_Log(Log_Level::Own, "*************** Stop Loging ***************");
}

std::string Bool_Str(bool Value) { return Value ? "TRUE" : "FALSE"; }

std::string Ok_Str(bool Value) { return Value ? "OK" : "N_OK"; }

TLogState Log_State() {
  std::lock_guard<std::recursive_mutex> hold(Log_Lock);
  return TLogState{Log_Active.load(), Debug_Level.load(), Log_File, Max_Size, Lines_To_Delete};
}
