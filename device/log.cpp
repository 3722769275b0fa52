#include "device/log.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix/checked_file.h"
#include "posix/posix.h"
#include "posix/resolve_links.h"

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

// The start-up shows these to the user after its own words, so they name the
// file and the reason in the users' language: "<what> "<path>": <reason>",
// and the link not followed where one was refused.
[[noreturn]] void Fail(const std::string& what, const std::string& path, int err,
                       const std::string& refused = std::string()) {
  throw std::system_error(err, qjv::posix::ErrorCategory(), qjv::posix::WriteFailureText(what, path, refused));
}

// A FIFO, a socket or a device at the log's name: another user can make a
// FIFO named serial_log in /tmp, and appending to it would wait for a reader.
[[noreturn]] void Fail_Not_Regular(const std::string& path) {
  throw std::system_error(EINVAL, qjv::posix::ErrorCategory(),
                          "não foi possível gravar o arquivo de log \"" + path + "\" (não é um arquivo comum)");
}

void Write_All(int fd, std::string_view data, const std::string& path) {
  if (int err = qjv::posix::WriteAll(fd, data)) Fail("não foi possível gravar o arquivo de log", path, err);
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

// Drops the first Lines_To_Delete lines of the checked log. A file holding
// fewer lines ends up empty. The rest goes to a copy beside it, with its owner
// and mode, renamed over it (a link to it stays), so a crash mid-trim leaves
// the old file whole; read from, and replaced only while the name still holds,
// the file checked.
void Trim(const std::string& path, const qjv::posix::CheckedFile& log) {
  std::string content;
  if (int err = qjv::posix::ReadChecked(log, content))
    Fail("não foi possível ler o arquivo de log para reduzi-lo", path, err);
  size_t pos = 0;
  for (int32_t i = 0; i < Lines_To_Delete && pos < content.size(); ++i) {
    size_t lf = content.find('\n', pos);
    pos = lf == std::string::npos ? content.size() : lf + 1;
  }
  qjv::posix::Replacement copy;
  if (int err = copy.Begin(log))
    Fail("não foi possível criar o arquivo temporário para reduzir o arquivo de log", path, err);
  Write_All(copy.fd(), std::string_view(content).substr(pos), path);
  std::string refused;
  if (int err = copy.Commit(refused)) Fail("não foi possível substituir o arquivo de log reduzido", path, err, refused);
}

void Write_Locked(const std::string& text) {
  const std::string& path = Log_File;
  std::string line = Date_Time_Prefix() + text + "\n";
  // Looked up for every message (the file, and links to it, may come and go),
  // links followed only as the protected-links rule allows: run from /tmp,
  // another user's link named serial_log must not have root append to, or
  // trim, the file it names. What the check found is then used through its
  // descriptors only, so a name swapped for a link since is never followed.
  qjv::posix::CheckedFile log;
  qjv::posix::UniqueFd appended;
  bool created = false;
  for (int attempt = 0;; ++attempt) {
    std::string refused;
    if (int err = qjv::posix::OpenChecked(path, log, refused))
      Fail("não foi possível gravar o arquivo de log", path, err, refused);
    if (log.exists()) break;
    // Created exclusively, so two processes sharing the file never both write
    // the header; in the folder checked, never through a link put at the name.
    const int fd = qjv::posix::CreateChecked(log, O_RDWR | O_APPEND | O_EXCL, 0666);
    if (fd >= 0) {
      log.file.reset(fd);
      if (::fstat(fd, &log.st) != 0) Fail("não foi possível criar o arquivo de log", path, errno);
      std::string header;
      header.append(Header_Stars).append("\n");
      header.append("*    LOG rozov_evezod.so 64      *\n");
      header.append(Header_Stars).append("\n");
      line = header + line;
      created = true;
      break;
    }
    // Made by someone else since the check: looked up again.
    if (errno != EEXIST || attempt == 2) Fail("não foi possível criar o arquivo de log", path, errno);
  }
  int out = log.file.get();
  if (!created) {
    // Only a regular file is written; ReopenChecked opens without waiting
    // should a FIFO have taken the name since the check.
    if (S_ISDIR(log.st.st_mode)) Fail("não foi possível abrir o arquivo de log para acrescentar", path, EISDIR);
    if (!log.regular()) Fail_Not_Regular(path);
    appended.reset(qjv::posix::ReopenChecked(log, O_WRONLY | O_APPEND));
    if (!appended.valid()) {
      const int err = errno;
      std::string refused;
      if (err == EACCES) (void)qjv::posix::StillChecked(log, refused);
      Fail("não foi possível abrir o arquivo de log para acrescentar", path, err, refused);
    }
    out = appended.get();
  }
  // One write per message: lines from other processes never split ours.
  Write_All(out, line, path);
  struct stat st {};
  if (::fstat(out, &st) != 0) Fail("não foi possível ler o tamanho do arquivo de log", path, errno);
  if (int err = appended.close()) Fail("não foi possível gravar o arquivo de log", path, err);
  if (st.st_size > static_cast<off_t>(Max_Size)) Trim(path, log);
  if (int err = created ? log.file.close() : 0) Fail("não foi possível gravar o arquivo de log", path, err);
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
  std::string Folder;
  if (const int Err = qjv::posix::CurrentFolder(Folder); Err != 0)
    throw std::system_error(Err, qjv::posix::ErrorCategory(),
                            "não foi possível ler a pasta de trabalho, onde fica o arquivo de log serial_log");
  if (Folder.back() != '/') Folder += '/';
  if (Start_Log(Folder + "serial_log", 500000, 1000, Level))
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
