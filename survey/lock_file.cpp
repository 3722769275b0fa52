#include "survey/lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "survey/data_path.h"
#include "survey/hmac_sha256.h"

namespace survey {

namespace {

// The folder part of `filePath` ("." when it has none, "/" for a file in the root).
std::string FolderOf(const std::string& filePath) {
  const auto slash = filePath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return filePath.substr(0, slash);
}

using qjv::posix::UniqueFd;
using qjv::posix::WriteAll;

constexpr std::string_view kDataName = "QJV_DB";
constexpr std::string_view kLockName = "QJV_DBLock";

std::string Absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string cwd;
  return WorkingFolder(cwd) != 0 ? std::string(path) : cwd + std::string(path);
}

// What is found at the lock path.
enum class Holder {
  None,     // no entry
  Live,     // a lock line whose writer still runs
  Own,      // a lock line of this process
  Gone,     // a lock line whose writer is gone (ended, or before the last boot)
  Remote,   // a lock line of another machine sharing the folder: never judged from here
  Empty,    // an empty file: an older writer's lock, or one being made
  Foreign,  // a regular file whose content is no lock line (never removed)
  NotFile,  // a folder, a link or any other entry that is no regular file
};

struct LockState {
  LockState(Holder h = Holder::None, pid_t p = 0, int e = 0) : holder(h), pid(p), err(e) {}
  Holder holder;
  pid_t pid;            // when the content names one
  int err;              // why the entry could not be examined
  std::string machine;  // Remote: the machine the line names
};

// One whitespace-free word of `text` from `pos`, advancing past it and one blank.
std::string_view Word(std::string_view text, std::size_t& pos) {
  const std::size_t end = std::min(text.find(' ', pos), text.size());
  const std::string_view word = text.substr(pos, end - pos);
  pos = end < text.size() ? end + 1 : end;
  return word;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string FirstLine(const std::string& path) {
  std::string text;
  if (qjv::posix::ReadFile(path, text) != 0) return {};
  const auto lf = text.find('\n');
  return lf == std::string::npos ? text : text.substr(0, lf);
}

// This boot's id; empty where /proc does not tell it.
const std::string& BootId() {
  static const std::string id = FirstLine("/proc/sys/kernel/random/boot_id");
  return id;
}

// A machine identity fit for one word of the lock line: printable, no blank,
// no longer than a host name may be (a machine id has 32 characters).
bool IsMachineWord(std::string_view word) {
  return !word.empty() && word.size() <= 64 && std::all_of(word.begin(), word.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 32 && byte < 127;
  });
}

// This program's application id for the machine's keyed hash: a fixed random
// 128-bit value made once for the lock line, so the word it carries tells
// nothing of the machine id and matches no other program's hash of it.
constexpr std::uint8_t kLockAppId[16] = {0xc3, 0x0c, 0x26, 0x27, 0x3e, 0x5a, 0x48, 0x6e,
                                         0xab, 0xb7, 0x32, 0xd0, 0x8c, 0xb5, 0x79, 0xe7};

// The 16 bytes of a machine id written as 32 hex digits; nothing for any other text.
std::optional<std::string> MachineIdBytes(std::string_view id) {
  if (id.size() != 32) return std::nullopt;
  const auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < id.size(); i += 2) {
    const int high = nibble(id[i]), low = nibble(id[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

// The lock line's word for the raw identity `raw`, made as systemd's
// sd_id128_get_machine_app_specific() makes it: HMAC-SHA256 keyed with the
// machine id's 16 bytes (a host name or any other word: its own bytes) over
// kLockAppId, the first 16 bytes marked as a version-4 UUID, in lower-case hex.
std::string AppSpecificId(const std::string& raw) {
  if (raw.empty()) return {};
  const auto bytes = MachineIdBytes(raw);
  const Sha256Digest mac = HmacSha256(bytes ? *bytes : raw,
                                      std::string_view(reinterpret_cast<const char*>(kLockAppId), sizeof kLockAppId));
  std::uint8_t id[16];
  std::copy_n(mac.begin(), 16, id);
  id[6] = (id[6] & 0x0F) | 0x40;
  id[8] = (id[8] & 0x3F) | 0x80;
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : id) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// When this boot began, in seconds since the epoch; 0 where unknown.
time_t BootTime() {
  std::string text;
  if (qjv::posix::ReadFile("/proc/stat", text) != 0) return 0;
  const auto at = text.find("\nbtime ");
  if (at == std::string::npos) return 0;
  return static_cast<time_t>(std::strtoll(text.c_str() + at + 7, nullptr, 10));
}

// The start time of process `pid` (field 22 of /proc/<pid>/stat, clock ticks
// after boot); nothing where it cannot be read.
std::optional<unsigned long long> StartTime(pid_t pid) {
  std::string text;
  if (qjv::posix::ReadFile("/proc/" + std::to_string(pid) + "/stat", text) != 0) return std::nullopt;
  // The name in field 2 may hold blanks and parentheses: count from its end.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::size_t pos = close + 2;
  std::string_view rest(text);
  std::string_view field;
  for (int n = 3; n <= 22; ++n) field = Word(rest, pos);
  if (!AllDigits(field)) return std::nullopt;
  return std::strtoull(std::string(field).c_str(), nullptr, 10);
}

// Whether the process that now has id `pid` can be the one that wrote a lock
// at `written` (seconds since the epoch): a process started later cannot.
bool StartedBefore(pid_t pid, time_t written) {
  const auto start = StartTime(pid);
  const time_t boot = BootTime();
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (!start || boot == 0 || ticks <= 0) return true;
  // A second's leeway: the boot time is given in whole seconds.
  return boot + static_cast<time_t>(*start / static_cast<unsigned long long>(ticks)) <= written + 1;
}

// Judges one lock line: "<pid>" and "<pid> <start> <boot id>" (older
// writers) or "<pid> <start> <boot id> <machine>". Process ids, start times and
// boot ids tell something only on the machine that wrote them: a line of
// another machine is never taken as stale. A line without a machine is judged
// as before, as if written here.
LockState JudgeLine(std::string_view line, time_t written) {
  LockState state{Holder::Foreign};
  std::size_t pos = 0;
  const std::string_view pidText = Word(line, pos);
  const auto pid = qjv::posix::ParseInt32(pidText, qjv::posix::Sign::None);
  if (!pid || *pid <= 0) return state;
  std::string_view startText, bootText, machineText;
  if (pos < line.size()) {
    startText = Word(line, pos);
    bootText = Word(line, pos);
    if (pos < line.size()) {
      machineText = Word(line, pos);
      if (!IsMachineWord(machineText)) return state;
    }
    // The boot word is one printable word, so no control byte can hide a
    // machine inside it.
    if (pos < line.size() || !AllDigits(startText) || !IsMachineWord(bootText)) return state;
  }
  state.pid = static_cast<pid_t>(*pid);
  // The raw identity is this machine's too, as the writers before the hash wrote it.
  if (!machineText.empty() && machineText != MachineId() && machineText != RawMachineId()) {
    state.holder = Holder::Remote;  // also where this machine's own identity is unknown
    state.machine = std::string(machineText);
  } else if (!bootText.empty() && !BootId().empty() && bootText != BootId()) {
    state.holder = Holder::Gone;  // written before the last boot
  } else if (state.pid == ::getpid()) {
    state.holder = Holder::Own;
  } else if (!qjv::posix::ProcessRunning(state.pid)) {
    state.holder = Holder::Gone;
  } else if (!startText.empty()) {
    const auto start = StartTime(state.pid);
    const bool same = !start || std::to_string(*start) == startText;
    state.holder = same ? Holder::Live : Holder::Gone;
  } else {
    // A bare id: the lock's age tells a writer from a process that came after it.
    const time_t boot = BootTime();
    const bool beforeBoot = boot != 0 && written < boot;
    state.holder = !beforeBoot && StartedBefore(state.pid, written) ? Holder::Live : Holder::Gone;
  }
  return state;
}

LockState Examine(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return {Holder::None};
    if (errno == ELOOP) return {Holder::NotFile};  // a link is never ours
    return {Holder::Foreign, 0, errno};
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return {Holder::Foreign, 0, errno};
  if (!S_ISREG(st.st_mode)) return {Holder::NotFile};
  if (st.st_size == 0) return {Holder::Empty};
  // One short read: a lock line is tiny, and a large file is no lock of ours.
  char text[256];
  const ssize_t n = qjv::posix::RetryInterrupted([&] { return ::read(fd.get(), text, sizeof text); });
  if (n <= 0) return {Holder::Empty};
  if (n >= static_cast<ssize_t>(sizeof text)) return {Holder::Foreign};
  std::string_view line(text, static_cast<std::size_t>(n));
  if (line.back() == '\n') line.remove_suffix(1);
  if (line.find('\n') != std::string_view::npos) return {Holder::Foreign};
  return JudgeLine(line, st.st_mtime);
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// What the lock file at `path` is, as said to the user after its path.
std::string Describe(const LockState& state) {
  switch (state.holder) {
    case Holder::Live:
      return "do processo " + std::to_string(state.pid) + ", que ainda está em execução";
    case Holder::Own:
      return "deste mesmo programa (processo " + std::to_string(state.pid) + ")";
    case Holder::Gone:
      return "do processo " + std::to_string(state.pid) + ", que não está mais gravando";
    case Holder::Remote:
      return "do processo " + std::to_string(state.pid) + " de outra máquina (" + state.machine +
             "), que pode ainda estar gravando; se essa máquina não grava mais nesta pasta, apague o arquivo "
             "com nenhum programa QJV em execução";
    case Holder::Empty:
      return "vazio, sem o número do processo que o criou";
    case Holder::Foreign:
      if (state.err != 0) return "que não pode ser lido: " + qjv::posix::ErrorText(state.err);
      return "cujo conteúdo não é uma trava (pode ser um arquivo de dados)";
    case Holder::NotFile:
      return "que não é um arquivo comum";
    case Holder::None:
      break;
  }
  return "que não existe mais";
}

// Removes the entry at `path`; answers an empty text or why it stays.
std::string RemoveEntry(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  const int err = errno;
  return "Não foi possível remover o arquivo de trava " + Quoted(path) + ": " + qjv::posix::ErrorText(err) +
         ". Nenhuma avaliação será gravada enquanto ele existir.";
}

std::string LockLine() {
  const pid_t pid = ::getpid();
  std::string line = std::to_string(pid);
  const auto start = StartTime(pid);
  if (start && !BootId().empty()) {
    line += " " + std::to_string(*start) + " " + BootId();
    if (!MachineId().empty()) line += " " + MachineId();
  }
  return line + "\n";
}

// Creates the lock file holding this process's lock line. Where the file
// system can, the file is written unnamed and then linked in, so nobody ever
// sees it without its line. Answers 0, or the errno (EEXIST when it is taken).
int CreateLock(const std::string& path, dev_t* dev, ino_t* ino) {
  const std::string line = LockLine();
  struct stat st{};
  UniqueFd fd(::open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (fd.valid()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    int err = WriteAll(fd.get(), line);
    if (err == 0 && ::fstat(fd.get(), &st) == 0 &&
        ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      *dev = st.st_dev;
      *ino = st.st_ino;
      return 0;
    }
    if (err == 0) err = errno;
    fd.reset();
    if (err != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return err;
    // No /proc: made the plain way below.
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return errno;
  }
  fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.valid()) return errno;
  (void)WriteAll(fd.get(), line);
  (void)::fstat(fd.get(), &st);
  fd.reset();
  *dev = st.st_dev;
  *ino = st.st_ino;
  return 0;
}

using Clock = std::chrono::steady_clock;

// Between two tests of a busy lock: turns the caller's hook, then sleeps what
// is left of the pause, so the tests keep their pace whatever the hook takes.
// Answers true when the caller gives up.
bool PauseBetweenTests(const LockWait& wait, Clock::time_point tested) {
  if (wait.giveUp && wait.giveUp()) return true;
  if (wait.whileWaiting) wait.whileWaiting();
  if (wait.giveUp && wait.giveUp()) return true;
  const auto next = tested + kLockPollPause;
  if (Clock::now() < next) std::this_thread::sleep_until(next);
  return false;
}

LockResult Acquire(const std::string& lockPath, const LockWait& wait, dev_t* dev, ino_t* ino) {
  if (lockPath.empty()) return LockResult::NotHeld;
  bool reported = false;
  const auto began = Clock::now();
  for (;;) {
    const auto tested = Clock::now();
    const int err = CreateLock(lockPath, dev, ino);
    if (err == 0) return LockResult::Held;
    if (err == EINTR) continue;
    if (err != EEXIST) return LockResult::NotHeld;
    const LockState state = Examine(lockPath);
    std::string report;
    if (state.holder == Holder::Gone) {
      report = RemoveEntry(lockPath);
      if (report.empty()) continue;
    } else if (state.holder != Holder::None && tested - began >= wait.reportAfter) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait.reportAfter).count();
      report = "A gravação da avaliação espera há mais de " + std::to_string(seconds) +
               " s pelo arquivo de trava " + Quoted(lockPath) + ", " + Describe(state) +
               ". Ela será feita assim que esse arquivo deixar de existir.";
    }
    if (!report.empty() && !reported && wait.onReport) {
      reported = true;
      wait.onReport(report);
    }
    if (PauseBetweenTests(wait, tested)) return LockResult::GivenUp;
  }
}

// The processes /proc/locks shows holding a flock on the folder open at `fd`
// ("123" or "123, 456"); empty where none is shown (another pid namespace,
// no /proc).
std::string FolderLockHolders(int fd) {
  struct stat st{};
  std::string text;
  if (::fstat(fd, &st) != 0 || qjv::posix::ReadFile("/proc/locks", text) != 0) return {};
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%ju", major(st.st_dev), minor(st.st_dev),
                static_cast<std::uintmax_t>(st.st_ino));
  std::string holders;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    // "1: FLOCK  ADVISORY  WRITE 123 08:01:456 0 EOF"; waiting entries start with "->".
    std::istringstream line(text.substr(pos, end - pos));
    std::string number, kind, mode, access, pid, file;
    line >> number >> kind >> mode >> access >> pid >> file;
    if (kind == "FLOCK" && file == id && AllDigits(pid) && pid != "0")
      holders += (holders.empty() ? "" : ", ") + pid;
    pos = end + 1;
  }
  return holders;
}

// The report of a long wait for the flock of `folder`.
std::string FolderWaitReport(const std::string& folder, int fd, std::chrono::milliseconds after) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(after).count();
  const std::string holders = FolderLockHolders(fd);
  const std::string who = holders.empty() ? "por outro processo"
                          : holders.find(',') == std::string::npos ? "pelo processo " + holders
                                                                    : "pelos processos " + holders;
  return "A gravação da avaliação espera há mais de " + std::to_string(seconds) + " s pela trava da pasta " +
         Quoted(folder) + ", mantida " + who + " (flock). Ela será feita assim que essa trava for liberada.";
}

}  // namespace


std::string RawMachineIdFrom(const std::string& machineIdPath) {
  std::string id = FirstLine(machineIdPath);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\t' || id.back() == '\r')) id.pop_back();
  if (IsMachineWord(id)) return id;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  id = host;
  return IsMachineWord(id) ? id : std::string();
}

std::string MachineIdFrom(const std::string& machineIdPath) {
  return AppSpecificId(RawMachineIdFrom(machineIdPath));
}

const std::string& MachineId() {
  static const std::string id = AppSpecificId(RawMachineId());
  return id;
}

const std::string& RawMachineId() {
  static const std::string id = RawMachineIdFrom(kMachineIdPath);
  return id;
}


std::string LockPath(std::string_view dataPath) {
  std::string path = Absolute(dataPath);
  if (path.size() >= kDataName.size() && path.ends_with(kDataName)) {
    path.resize(path.size() - kDataName.size());
    return path + std::string(kLockName);
  }
  path.resize(path.rfind('/') + 1);
  return path + std::string(kLockName);
}

std::string RemoveLockFile(const std::string& lockPath) {
  if (lockPath.empty()) return {};
  const LockState state = Examine(lockPath);
  switch (state.holder) {
    case Holder::None:
    case Holder::Live:
    case Holder::Remote:
      return {};
    case Holder::Gone:
    case Holder::Own:
    case Holder::Empty:
      return RemoveEntry(lockPath);
    case Holder::Foreign:
    case Holder::NotFile:
      break;
  }
  return "O arquivo de trava " + Quoted(lockPath) + ", " + Describe(state) +
         ", não foi removido; nenhuma avaliação será gravada enquanto ele existir.";
}

std::string LockClashProblem(const std::string& dataPath, const std::string& lockPath) {
  // The system calls see a path up to its first NUL byte.
  const auto systemPath = [](const std::string& p) { return p.substr(0, p.find('\0')); };
  const std::string data = Absolute(systemPath(dataPath));
  const std::string lock = systemPath(lockPath);
  bool same = !lock.empty() && data == lock;
  struct stat dataStat{}, lockStat{};
  if (!same && !lock.empty() && ::stat(data.c_str(), &dataStat) == 0 && ::stat(lock.c_str(), &lockStat) == 0)
    same = dataStat.st_dev == lockStat.st_dev && dataStat.st_ino == lockStat.st_ino;
  if (!same) return {};
  return "O arquivo de trava " + Quoted(PrintableText(lockPath)) + " seria o próprio banco de dados " +
         Quoted(PrintableText(dataPath)) + "; nada foi gravado nem apagado";
}

LockResult AcquireLockFile(const std::string& lockPath, const LockWait& wait) {
  dev_t dev;
  ino_t ino;
  return Acquire(lockPath, wait, &dev, &ino);
}

LockFileGuard::LockFileGuard(std::string lockPath, const LockWait& wait) : path_(std::move(lockPath)) {
  result_ = Acquire(path_, wait, &dev_, &ino_);
}

LockFileGuard::~LockFileGuard() { release(); }

void LockFileGuard::release() {
  if (result_ != LockResult::Held) return;
  result_ = LockResult::NotHeld;
  // A lock that another start-up removed and someone else made anew is theirs:
  // the file must still be the one made here (a new file may get the same
  // inode number) and still hold this process's line.
  struct stat st{};
  if (::lstat(path_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) return;
  if (Examine(path_).holder == Holder::Own) (void)::unlink(path_.c_str());
}

FolderLock::FolderLock(const std::string& filePath, const LockWait& wait) {
  const std::string folder = FolderOf(filePath);
  fd_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.valid()) return;
  bool reported = false;
  const auto began = Clock::now();
  for (;;) {
    const auto tested = Clock::now();
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
    const int err = errno;
    if (err == EINTR) continue;
    // Anyone who may read the folder can hold this lock, as long as they like:
    // a long wait is said, as the lock file's is.
    if (err == EWOULDBLOCK && !reported && wait.onReport && tested - began >= wait.reportAfter) {
      reported = true;
      wait.onReport(FolderWaitReport(folder, fd_.get(), wait.reportAfter));
    }
    if (err != EWOULDBLOCK || PauseBetweenTests(wait, tested)) {
      givenUp_ = err == EWOULDBLOCK;
      release();
      return;
    }
  }
}

FolderLock::~FolderLock() { release(); }

// Closing drops the flock.
void FolderLock::release() { fd_.reset(); }

}  // namespace survey
