// Shared by the USB controller and start-up tests. The library keeps
// process-wide state and starts once per process, so each scenario runs in a
// child process: the parent re-executes its own binary with QJV_SCENARIO
// naming the scenario, an environment of its own and a fresh working folder,
// inside the same sandbox. A scenario is a test only in that child; in the
// parent, each run it declares is a test of suite "Detection" on its own, so
// no scenario can be written and left out of the runs.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/api.h"
#include "device/records.h"
#include "testing/log_reader.h"
#include "testing/test_files.h"
#include "testing/wait_until.h"

extern char** environ;

namespace ctl_test {

using namespace std::chrono_literals;

using qjv_testing::Exists;
using qjv_testing::LogCount;
using qjv_testing::LogHasLine;
using qjv_testing::ReadFile;
using qjv_testing::TempDir;
using qjv_testing::WaitUntil;

inline int Count_Entries(const std::string& Folder, const std::string& Prefix = "") {
  int count = 0;
  if (DIR* dir = ::opendir(Folder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (name.rfind(Prefix, 0) == 0) ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// Every scenario of this binary, "Suite.Name", filled in while it loads.
inline std::set<std::string>& Known_Scenarios() {
  static std::set<std::string> names;
  return names;
}

// The test a scenario "Suite.Name" is in its child: "Scenario.Suite_Name", apart
// from the parent's own tests, which may share its names.
inline std::string Scenario_Test_Name(std::string Scenario) {
  const size_t dot = Scenario.find('.');
  if (dot != std::string::npos) Scenario[dot] = '_';
  return "Scenario." + Scenario;
}

// A child running one scenario of this binary ("Suite.Name" of a QJV_SCENARIO)
// with extra environment entries (NAME=value, replacing inherited ones), in
// the folder Cwd; its standard output and error are collected.
class Scenario_Child {
 public:
  // Scenario: "Suite.Name" of a QJV_SCENARIO.
  Scenario_Child(const std::string& Scenario, const std::vector<std::string>& Env, const std::string& Cwd) {
    if (Known_Scenarios().count(Scenario) == 0) {  // a child would run no test and pass
      Output = "no scenario named " + Scenario;
      return;
    }
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const std::string& entry : Env) {
      auto eq = entry.find('=');
      vars[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    vars.erase("GTEST_FILTER");
    vars["QJV_SCENARIO"] = Scenario;
    std::vector<std::string> env_text;
    for (auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
      Output = "cannot find this program";
      return;
    }
    std::string filter = "--gtest_filter=" + Scenario_Test_Name(Scenario);
    std::vector<char*> argv{self, filter.data(), nullptr};

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, Cwd.c_str());
    int rc = ::posix_spawn(&Pid, self, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
      ::close(pipe_fds[0]);
      Pid = -1;
      Output = "cannot start the scenario: " + std::string(std::strerror(rc));
      return;
    }
    Out = pipe_fds[0];
  }
  ~Scenario_Child() {
    if (Pid > 0) {
      ::kill(Pid, SIGKILL);
      Wait(std::chrono::seconds(10));
    }
  }
  Scenario_Child(const Scenario_Child&) = delete;
  Scenario_Child& operator=(const Scenario_Child&) = delete;

  // Collects output until Text shows up in it; false on time-out or end.
  bool Wait_Output(const std::string& Text, std::chrono::milliseconds Deadline = 20s) {
    const auto end = std::chrono::steady_clock::now() + Deadline;
    while (Output.find(Text) == std::string::npos) {
      if (Out < 0 || std::chrono::steady_clock::now() >= end) return false;
      Read_Some(200);
    }
    return true;
  }

  // Waits for the end (killing the child after Timeout); the exit code, -1
  // when killed or ended by a signal.
  int Wait(std::chrono::seconds Timeout = 900s) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    bool killed = false;
    while (Out >= 0) {
      Read_Some(200);
      if (!killed && std::chrono::steady_clock::now() >= end) {
        ::kill(Pid, SIGKILL);
        killed = true;
        Output += "\n[scenario killed after its time-out]\n";
      }
    }
    if (Pid <= 0) return Exit_Code;  // never started (-1), or waited for already
    int status = 0;
    ::waitpid(Pid, &status, 0);
    Pid = -1;
    Exit_Code = WIFEXITED(status) && !killed ? WEXITSTATUS(status) : -1;
    return Exit_Code;
  }

  std::string Output;
  int Exit_Code = -1;

 private:
  // Reads what is there within Ms; false when nothing came (or the end).
  bool Read_Some(int Ms) {
    if (Out < 0) return false;
    pollfd p{Out, POLLIN, 0};
    if (::poll(&p, 1, Ms) <= 0) return false;
    char buffer[4096];
    ssize_t got = ::read(Out, buffer, sizeof buffer);
    if (got > 0) {
      Output.append(buffer, static_cast<size_t>(got));
      return true;
    }
    ::close(Out);
    Out = -1;
    return false;
  }

  pid_t Pid = -1;
  int Out = -1;
};

struct Child_Result {
  int Exit_Code = -1;  // -1: killed (time-out or signal)
  std::string Output;
};

inline Child_Result Run_Scenario(const std::string& Scenario, const std::vector<std::string>& Env,
                                 const std::string& Cwd, std::chrono::seconds Timeout = 900s) {
  Scenario_Child child(Scenario, Env, Cwd);
  child.Wait(Timeout);
  return {child.Exit_Code, child.Output};
}

// ------------------------------------------------ inside a scenario

// What the program's callbacks saw.
struct Seen {
  bool Arrival = false;
  uint16_t Com_Port = 0;
  bool Port_Open = false;  // Open_Comm_Rs inside the callback
  bool On_Main_Thread = false;
};

class Recorder {
 public:
  static Recorder& Get() {
    static Recorder* r = new Recorder();  // the events thread may outlive main's statics
    return *r;
  }
  void Set_Main() { Main = std::this_thread::get_id(); }
  void Add(bool Arrival, const _T_Attributes& A) {
    Seen s;
    s.Arrival = Arrival;
    s.Com_Port = A.Com_Port;
    s.Port_Open = Open_Comm_Rs(0, 0, 0, 0, 0, 0, 0, 0);
    s.On_Main_Thread = std::this_thread::get_id() == Main;
    {
      std::lock_guard<std::mutex> lock(Guard);
      Events.push_back(s);
    }
    Changed.notify_all();
  }
  std::vector<Seen> Copy() {
    std::lock_guard<std::mutex> lock(Guard);
    return Events;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(Guard);
    return Events.size();
  }
  bool Wait_Size(size_t N, std::chrono::milliseconds Deadline = 30s) {
    std::unique_lock<std::mutex> lock(Guard);
    return Changed.wait_for(lock, Deadline, [&] { return Events.size() >= N; });
  }

 private:
  std::mutex Guard;
  std::condition_variable Changed;
  std::vector<Seen> Events;
  std::thread::id Main;
};

inline bool On_Arrival(_T_Attributes A) {
  Recorder::Get().Add(true, A);
  return true;
}
inline bool On_Removal(_T_Attributes A) {
  Recorder::Get().Add(false, A);
  return true;
}

// The record both programs hand over.
inline _TVCPCBDesc Program_Desc() {
  _TVCPCBDesc d;
  d.Arrival = On_Arrival;
  d.Removal = On_Removal;
  std::snprintf(d.Interface_Guid, sizeof d.Interface_Guid, "{4d1e55b2-f16f-11cf-88cb-001111000030}");
  std::snprintf(d.Device_Desc, sizeof d.Device_Desc, "Kelm Device");
  std::snprintf(d.Hw_Ids[0], sizeof d.Hw_Ids[0], "VID_%.4x&PID_%.4x", 0x3219, 0x0013);
  return d;
}

inline int Open_Fds() { return Count_Entries("/proc/self/fd"); }
inline int Threads() { return Count_Entries("/proc/self/task"); }
inline int Lock_Files() { return Count_Entries("/var/lock", "LCK.."); }

inline std::string VCP_List() {
  char text[512] = {};
  Get_VCP_List(text);
  return text;
}

inline bool Port_Open() { return Open_Comm_Rs(0, 0, 0, 0, 0, 0, 0, 0); }

// A stand-in udevadm first on PATH, so no test asks the machine's udev to reload.
inline std::string Fake_Udevadm_Path(const std::string& Folder) {
  std::string bin = Folder + "/bin";
  ::mkdir(bin.c_str(), 0755);
  std::ofstream(bin + "/udevadm") << "#!/bin/sh\necho \"$@\" >> '" << Folder << "/udevadm.calls'\n";
  ::chmod((bin + "/udevadm").c_str(), 0755);
  const char* path = std::getenv("PATH");
  return "PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin");
}

// ------------------------------------------------ scenario registration

// One run of a scenario as a test of the parent: the libusb double's variant
// folder, environment entries besides it, lines the log must show (QZ_LOG=9),
// and a suffix that tells two runs of one scenario apart.
struct Scenario_Run {
  const char* Variant_Dir;
  std::vector<std::string> Env;
  std::vector<std::string> Log_Lines;
  std::string Suffix = "";
};

// The scenario this process runs as a child; empty in the parent.
inline std::string Child_Scenario() {
  const char* name = std::getenv("QJV_SCENARIO");
  return name ? name : "";
}

// The parent's side of one run: the scenario in a child with the run's
// variant, a stand-in udevadm and the log at its highest level.
inline void Run_In_Child(const std::string& Scenario, const Scenario_Run& Run) {
  TempDir dir;
  std::vector<std::string> env = Run.Env;
  env.push_back(std::string("LD_LIBRARY_PATH=") + Run.Variant_Dir);
  env.push_back(Fake_Udevadm_Path(dir.path()));
  env.push_back("QZ_LOG=9");
  Child_Result r = Run_Scenario(Scenario, env, dir.path());
  EXPECT_EQ(r.Exit_Code, 0) << r.Output;
  EXPECT_NE(r.Output.find("[  PASSED  ] 1 test"), std::string::npos) << r.Output;
  const std::string log = ReadFile(dir.path() + "/serial_log");
  for (const std::string& line : Run.Log_Lines) EXPECT_TRUE(LogHasLine(log, line)) << line << "\n" << log;
}

class Scenario_Test : public ::testing::Test {
 public:
  explicit Scenario_Test(std::function<void()> Body) : Body_(std::move(Body)) {}
  void TestBody() override { Body_(); }

 private:
  std::function<void()> Body_;
};

// Registers a scenario: in its child the body is the one test "Scenario.Suite_Name";
// in the parent every run is the test "Detection.Suite_Name<Suffix>".
struct Scenario_Registrar {
  Scenario_Registrar(const char* Suite, const char* Name, void (*Body)(), std::vector<Scenario_Run> Runs,
                     const char* File, int Line) {
    const std::string full = std::string(Suite) + "." + Name;
    Known_Scenarios().insert(full);
    if (Child_Scenario() == full) {
      const std::string test = std::string(Suite) + "_" + Name;
      ::testing::RegisterTest("Scenario", test.c_str(), nullptr, nullptr, File, Line,
                              [Body]() -> Scenario_Test* { return new Scenario_Test(Body); });
      return;
    }
    if (!Child_Scenario().empty()) return;
    for (const Scenario_Run& run : Runs) {
      const std::string test = std::string(Suite) + "_" + Name + run.Suffix;
      ::testing::RegisterTest("Detection", test.c_str(), nullptr, nullptr, File, Line, [full, run]() -> Scenario_Test* {
        return new Scenario_Test([full, run] { Run_In_Child(full, run); });
      });
    }
  }
};

}  // namespace ctl_test

// A scenario body run in a child process of its own, and its runs as tests of
// the parent (none: the parent's own tests start it with Run_Scenario):
//   QJV_SCENARIO(Hotplug, Name, {Complete_Double, {"QZ_FIRST_USB=5"}, {"First_USB = 5"}}) { ... }
#define QJV_SCENARIO(Suite, Name, ...)                                                                     \
  void Suite##_##Name##_Scenario();                                                                       \
  const ::ctl_test::Scenario_Registrar Suite##_##Name##_Registrar(                                        \
      #Suite, #Name, &Suite##_##Name##_Scenario, std::vector<::ctl_test::Scenario_Run>{__VA_ARGS__}, __FILE__, \
      __LINE__);                                                                                           \
  void Suite##_##Name##_Scenario()
