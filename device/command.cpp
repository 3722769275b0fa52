#include "device/command.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "device/log.h"
#include "posix/posix.h"

extern char** environ;

namespace {

bool Is_Blank(char C) { return static_cast<unsigned char>(C) <= ' '; }

std::string Trim(const std::string& S) {
  size_t B = 0, E = S.size();
  while (B < E && Is_Blank(S[B])) ++B;
  while (E > B && Is_Blank(S[E - 1])) --E;
  return S.substr(B, E - B);
}

// An absolute name is used when it exists; any other name is looked for in
// the folders of PATH. Empty PATH entries are skipped: the library may run
// as root and must not pick up programs from the working directory.
std::string Find_Program(const std::string& Name) {
  if (Name.empty()) return {};
  if (Name[0] == '/') {
    return qjv::posix::Exists(Name) ? Name : std::string();
  }
  const char* Env = std::getenv("PATH");
  std::string Path = Env ? Env : "/usr/local/bin:/usr/bin:/bin";
  size_t Start = 0;
  while (Start <= Path.size()) {
    size_t End = Path.find(':', Start);
    if (End == std::string::npos) End = Path.size();
    std::string Dir = Path.substr(Start, End - Start);
    if (!Dir.empty()) {
      std::string Candidate = Dir + (Dir.back() == '/' ? "" : "/") + Name;
      if (qjv::posix::IsExecutableFile(Candidate)) return Candidate;
    }
    Start = End + 1;
  }
  return {};
}

// Blank-separated arguments, no quoting: runs of blanks count as one, and
// what follows a blank is kept to at most 255 characters.
std::vector<std::string> Split_Parameters(const std::string& Parameters) {
  std::vector<std::string> Args;
  std::string Rest = Parameters;
  while (!Rest.empty()) {
    Rest = Trim(Rest);
    if (Rest.empty()) break;
    size_t Blank = Rest.find(' ');
    if (Blank != std::string::npos) {
      Args.push_back(Rest.substr(0, Blank));
      Rest = Rest.substr(Blank + 1, 255);
    } else {
      Args.push_back(Rest);
      Rest.clear();
    }
  }
  return Args;
}

// A started child: its pid and the read end of its standard output.
struct Child {
  pid_t Pid = -1;
  int Out = -1;
};

// Starts Path with Args (Args[0] is the program's own name) with standard
// input and error on /dev/null and standard output on a pipe. Signals the
// caller may ignore (SIGPIPE) are reset to their defaults in the child.
bool Start(const std::string& Path, const std::vector<std::string>& Args, Child& C) {
  int Fds[2];
  if (::pipe2(Fds, O_CLOEXEC) != 0) return false;

  std::vector<char*> Argv;
  for (const auto& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);

  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attr;
  posix_spawn_file_actions_init(&Actions);
  posix_spawnattr_init(&Attr);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&Actions, Fds[1], 1);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  sigset_t All, None;
  sigfillset(&All);
  sigemptyset(&None);
  posix_spawnattr_setsigdefault(&Attr, &All);
  posix_spawnattr_setsigmask(&Attr, &None);
  posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t Pid = -1;
  int Rc = ::posix_spawnp(&Pid, Path.c_str(), &Actions, &Attr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attr);
  ::close(Fds[1]);
  if (Rc != 0) {
    ::close(Fds[0]);
    return false;
  }
  C.Pid = Pid;
  C.Out = Fds[0];
  return true;
}

void Reap(pid_t Pid) {
  int Status = 0;
  qjv::posix::RetryInterrupted([&] { return ::waitpid(Pid, &Status, 0); });
}

// Reads the child's output to its end while it runs (so a large output
// cannot stall it), then waits for it. False when the output is unreadable.
bool Drain_And_Wait(Child& C, std::string& Raw) {
  const bool Ok = qjv::posix::ReadAll(C.Out, Raw) == 0;
  ::close(C.Out);
  C.Out = -1;
  Reap(C.Pid);
  return Ok;
}

// Splits at LF, CR LF or CR; a last line without an end counts.
std::vector<std::string> Split_Lines(const std::string& Raw) {
  std::vector<std::string> Lines;
  std::string Line;
  bool Open = false;
  for (size_t I = 0; I < Raw.size(); ++I) {
    char Ch = Raw[I];
    if (Ch == '\n' || Ch == '\r') {
      Lines.push_back(Line);
      Line.clear();
      Open = false;
      if (Ch == '\r' && I + 1 < Raw.size() && Raw[I + 1] == '\n') ++I;
    } else {
      Line += Ch;
      Open = true;
    }
  }
  if (Open) Lines.push_back(Line);
  return Lines;
}

bool Run(const std::string& Program, const std::vector<std::string>& Args, std::string& Raw) {
  std::string Path = Find_Program(Program);
  if (Path.empty()) return false;
  Child C;
  if (!Start(Path, Args, C)) return false;
  return Drain_And_Wait(C, Raw);
}

}  // namespace

void _Execute(std::string& Output, const std::string& Program, const std::string& Parameters) {
  Write_Log(Log_Level::Port_Entry, "->_Execute");
  Output.clear();
  std::vector<std::string> Args{Program};
  for (auto& A : Split_Parameters(Parameters)) Args.push_back(std::move(A));
  std::string Raw;
  if (Run(Program, Args, Raw)) {
    for (const auto& L : Split_Lines(Raw)) Output += L + "\n";
  }
  Write_Log(Log_Level::Port_Result, "<-_Execute(" + Program + " " + Parameters + ")");
}

void DoLs(std::vector<std::string>& List, const std::string& Options, const std::string& Folder) {
  Write_Log(Log_Level::Port_Entry, "->DoLs");
  List.clear();
  if (qjv::posix::IsDirectory(Folder)) {
    std::string Out;
    _Execute(Out, "ls", Options + " " + Folder);
    size_t Start = 0, Lf;
    while ((Lf = Out.find('\n', Start)) != std::string::npos) {
      List.push_back(Out.substr(Start, Lf - Start));
      Start = Lf + 1;
    }
  }
  std::string Line = "<-DoLs=";
  for (const auto& L : List) Line += " " + L;
  Write_Log(Log_Level::Port_Result, Line);
}

void DoDevLs(std::vector<std::string>& List, const std::string& Pattern) {
  Write_Log(Log_Level::Port_Entry, "->DoDevLs");
  List.clear();
  // The shell expands the pattern; handing it over as a positional parameter
  // gives it the same globbing and splitting but never runs it as a command.
  // The lone "-" names no file: ls only complains on standard error.
  std::string Raw;
  if (Run("sh", {"sh", "-c", "ls - /dev/$1", "sh", Pattern}, Raw)) List = Split_Lines(Raw);
  std::string Line = "<-DoDevLs(/dev/" + Pattern + ")=";
  for (const auto& L : List) Line += L + "\n";
  Write_Log(Log_Level::Port_Result, Line);
}

void SetLink(const std::string& Target, const std::string& Link) {
  Write_Log(Log_Level::Port_Entry, "->SetLink");
  std::string Out;
  _Execute(Out, "ln", " -s -f " + Target + " " + Link);
  Write_Log(Log_Level::Port_Result, "<-SetLink " + Out);
}

void Monitor_Udev(std::string& /*Output*/, const std::string& /*Program*/, const std::string& /*Parameters*/) {
  std::string Gathered;
  Child C;
  std::string Path = Find_Program("udevadm");
  bool Started = !Path.empty() && Start(Path, {"udevadm", "monitor", "--kernel"}, C);

  // Ten rounds 100 ms apart, or fewer when the monitor has closed its output:
  // the watch always ends, and what the monitor printed is gathered.
  for (int Round = 0; Round < 10; ++Round) {
    int Waiting = 0;
    if (Started) ::ioctl(C.Out, FIONREAD, &Waiting);
    std::printf("%d\n*\n", Waiting);
    std::fflush(stdout);
    if (!Started) break;
    pollfd P{C.Out, POLLIN, 0};
    bool Ended = false;
    while (::poll(&P, 1, 0) > 0) {
      char Buf[4096];
      ssize_t N = ::read(C.Out, Buf, sizeof Buf);
      if (N > 0) {
        Gathered.append(Buf, static_cast<size_t>(N));
      } else if (N == 0 || errno != EINTR) {
        Ended = true;
        break;
      }
    }
    if (Ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  std::vector<std::string> Lines = Split_Lines(Gathered);
  std::string Report;
  for (size_t I = 0; I < Lines.size(); ++I) Report += (I ? "\n" : "") + Lines[I];
  std::printf("%s\n--- Number of lines = %zu----\n", Report.c_str(), Lines.size());
  std::fflush(stdout);
  if (!Lines.empty()) std::this_thread::sleep_for(std::chrono::seconds(1));

  if (Started) {
    // The monitor is not stopped; with its pipe closed it ends at its next
    // write. A detached waiter collects its exit so no zombie is left.
    ::close(C.Out);
    pid_t Pid = C.Pid;
    std::thread([Pid] { Reap(Pid); }).detach();
  }
}
