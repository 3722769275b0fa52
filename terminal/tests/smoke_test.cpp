// The real build/bin/QJV on an X server (Xvfb, not offscreen): without a tray
// host its main window shows; with trayer running its icon is embedded there
// and the window stays hidden; a key on the emulated keypad is stored. Then
// QJV and QJV_C store into one data file at once and lose nothing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "device/records.h"
#include "survey/data_file.h"
#include "survey/record.h"
#include "testing/keypad_emulator.h"
#include "testing/sandbox_guard.h"
#include "testing/test_files.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using qjv_testing::Exists;
using qjv_testing::ReadFile;
using qjv_testing::TempDir;
using qjv_testing::WriteFile;

constexpr const char* kIni = "/etc/QJV.ini";
constexpr auto kDeadline = 30s;

std::string BinDir() {
  const char* dir = std::getenv("QJV_BIN_DIR");
  return dir ? dir : "build/bin";
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A child process with its output in a file; killed when destroyed.
class Process {
 public:
  Process(std::vector<std::string> argv, const std::vector<std::string>& extraEnv, const std::string& log,
          int fd3 = -1, const std::string& workDir = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    // The inherited environment less the variables given here (getenv finds the first entry of a name).
    const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e; ++e)
      if (std::none_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) { return name(x) == name(*e); }))
        env.emplace_back(*e);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + argv[0]);
  }
  ~Process() {
    if (pid_ > 0 && Running()) {
      ::kill(pid_, SIGTERM);
      if (!WaitUntil([&] { return !Running(); }, 5s)) ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() {
    if (ended_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return !ended_;
  }
  // The exit code once ended (-1 while it runs or when killed by a signal).
  int ExitCode() { return !Running() && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

// Runs a command to its end; its standard output.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Writes /etc/QJV.ini and /etc/Operador: inside the sandbox only.
class DesktopSmoke : public qjv_testing::SandboxTest {
 protected:
  void SetUpInSandbox() override {
    // Xvfb names its display on fd 3 once it is ready.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    xvfb = std::make_unique<Process>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
        std::vector<std::string>{}, dir / "xvfb.log", fds[1]);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << ReadFile(dir / "xvfb.log");
    display = ":" + number;
    WriteFile(DataPath(), "");
    WriteFile("/etc/Operador", "Ana\n");
    WriteFile(kIni, "[DATABASE]\nCaminho=" + DataPath() +
                        "\n\n[MENUS]\nAnima=1\nMessag=1\nScroll=0\n\n[IDENTIFY]\nOPERA=Ana\n");
  }
  void TearDownInSandbox() override {
    qjv.reset();
    tray.reset();
    wm.reset();
    xvfb.reset();
    std::remove(kIni);
    std::remove("/etc/Operador");
  }

  std::string X(const std::string& command) { return RunCommand("DISPLAY=" + display + " " + command + " 2>/dev/null"); }
  std::string DataPath() const { return dir / "QJV_DB"; }
  std::vector<std::string> Lines() const { return survey::ReadDataLines(DataPath()); }
  bool MainWindowVisible() { return !X("xdotool search --onlyvisible --name 'QJV - Pesquisa'").empty(); }

  void StartWindowManager() {
    wm = std::make_unique<Process>(std::vector<std::string>{"openbox"}, std::vector<std::string>{"DISPLAY=" + display},
                                   dir / "openbox.log");
    ASSERT_TRUE(WaitUntil([&] { return !X("xprop -root _NET_SUPPORTING_WM_CHECK").empty() &&
                                       X("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }))
        << ReadFile(dir / "openbox.log");
  }

  // The centre of QJV's icon in the tray, in screen coordinates ("" when not embedded).
  std::string IconCentre() {
    std::istringstream ids(X("xdotool search --class trayer"));
    const std::regex embedded(R"re("QJV": \("QJV" "QJV"\)\s+(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+))re");
    std::string id;
    while (ids >> id) {
      const std::string tree = X("xwininfo -tree -id " + id);
      std::smatch m;
      if (std::regex_search(tree, m, embedded))
        return std::to_string(std::stoi(m[3]) + std::stoi(m[1]) / 2) + " " +
               std::to_string(std::stoi(m[4]) + std::stoi(m[2]) / 2);
    }
    return {};
  }

  void StartTray() {
    tray = std::make_unique<Process>(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                 "--width", "120", "--height", "32"},
        std::vector<std::string>{"DISPLAY=" + display}, dir / "trayer.log");
    ASSERT_TRUE(WaitUntil([&] { return !X("xdotool search --class trayer").empty(); }));
  }
  // Whether some trayer window holds a window of QJV (the embedded icon).
  bool IconEmbedded() { return !IconCentre().empty(); }

  // Every line of the device library's log that starts with a date has it in
  // the form of the process's locale (pt_BR: day/month/four-digit year); the
  // C locale's month/day/two-digit year would show the library started
  // before the locale was set. Answers the offending lines.
  std::string LinesNotDatedInPortuguese(size_t& dated) {
    const std::regex anyDate(R"(^\d\d/\d\d/\d\d(\d\d)?-\d\d:\d\d:\d\d-)");
    const std::regex portuguese(R"(^(\d\d)/(\d\d)/\d{4}-\d\d:\d\d:\d\d-)");
    std::istringstream lines(Exists(dir / "serial_log") ? ReadFile(dir / "serial_log") : "");
    std::string wrong;
    dated = 0;
    for (std::string line; std::getline(lines, line);) {
      if (!std::regex_search(line, anyDate)) continue;
      ++dated;
      std::smatch m;
      if (!std::regex_search(line, m, portuguese) || std::stoi(m[1]) > 31 || std::stoi(m[2]) > 12) wrong += line + "\n";
    }
    return wrong;
  }

  void StartQjv(bool withEmulator = true) {
    std::vector<std::string> env = qjv_testing::Program_Environment(QJV_LIBUSB_DOUBLE_DIR_COMPLETE, socket);
    env.push_back("DISPLAY=" + display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("LANG=pt_BR.UTF-8");
    // The device library's log, with the API's entries (every poll), in the test's folder.
    env.push_back("QZ_LOG=2");
    qjv = std::make_unique<Process>(std::vector<std::string>{BinDir() + "/QJV"}, env, dir / "qjv.log", -1,
                                    dir.path());
    if (withEmulator) emulator = std::make_unique<qjv_testing::KeypadEmulator>(qjv_testing::UsbDouble::Remote(socket));
  }

  TempDir dir;
  std::string display;
  std::string socket = dir / "usb.sock";
  std::unique_ptr<Process> xvfb, wm, tray, qjv;
  std::unique_ptr<qjv_testing::KeypadEmulator> emulator;
};

TEST_F(DesktopSmoke, WithoutATrayHostTheWindowShowsAndAKeyIsStored) {
  StartQjv();
  ASSERT_TRUE(WaitUntil([&] { return MainWindowVisible(); })) << ReadFile(dir / "qjv.log");
  qjv_testing::Keypad& keypad = emulator->Attach();
  ASSERT_TRUE(keypad.Wait_For(CMD_ENABLE)) << ReadFile(dir / "qjv.log");
  keypad.Press(4);
  ASSERT_TRUE(WaitUntil([&] { return Lines().size() == 1; })) << ReadFile(dir / "qjv.log");
  EXPECT_EQ(survey::ReadRecordLine(survey::RecordKey(kIni), Lines()[0]).SENTI, "MUITO SATISFEITO");
  EXPECT_TRUE(qjv->Running());
  emulator.reset();
  // From the library's start-up to the poll's latest entry, one date format.
  size_t dated = 0;
  EXPECT_EQ(LinesNotDatedInPortuguese(dated), "");
  EXPECT_GT(dated, 10u) << "the start-up's and the poll's lines";
}

// One double click on the icon, once the start balloon has gone, shows the
// main window, and it stays shown; with a window manager the minimise button
// hides it again and one double click brings it back.
TEST_F(DesktopSmoke, OneDoubleClickOnTheIconRestoresTheWindow) {
  for (const bool windowManager : {false, true}) {
    SCOPED_TRACE(windowManager ? "openbox" : "no window manager");
    if (windowManager) StartWindowManager();
    if (HasFatalFailure()) return;
    StartTray();
    if (HasFatalFailure()) return;
    StartQjv(false);
    ASSERT_TRUE(WaitUntil([&] { return IconEmbedded(); })) << ReadFile(dir / "qjv.log");
    std::this_thread::sleep_for(7s);  // past the start-up's pauses and the start balloon's 5 s
    const int rounds = windowManager ? 2 : 1;
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      if (round > 0) {
        X("xdotool search --onlyvisible --name 'QJV - Pesquisa' windowminimize");
        ASSERT_TRUE(WaitUntil([&] { return !MainWindowVisible() && IconEmbedded(); }, 10s));
        std::this_thread::sleep_for(1s);
      }
      ASSERT_FALSE(MainWindowVisible());
      const std::string centre = IconCentre();
      ASSERT_FALSE(centre.empty());
      X("xdotool mousemove " + centre + " click --repeat 2 --delay 60 1");
      EXPECT_TRUE(WaitUntil([&] { return MainWindowVisible(); }, 5s)) << "not shown at the first double click";
      std::this_thread::sleep_for(1500ms);
      EXPECT_TRUE(MainWindowVisible()) << "hidden again after it showed";
      EXPECT_TRUE(WaitUntil([&] { return !IconEmbedded(); }, 5s)) << "the icon stays while the window shows";
    }
    qjv.reset();
    tray.reset();
    wm.reset();
  }
}

TEST_F(DesktopSmoke, WithATrayHostTheIconIsEmbeddedAndTheWindowStaysHidden) {
  StartTray();
  if (HasFatalFailure()) return;
  StartQjv();
  ASSERT_TRUE(WaitUntil([&] { return IconEmbedded(); })) << ReadFile(dir / "qjv.log");
  std::this_thread::sleep_for(1500ms);  // past the start-up's pauses
  EXPECT_FALSE(MainWindowVisible());
  qjv_testing::Keypad& keypad = emulator->Attach();
  ASSERT_TRUE(keypad.Wait_For(CMD_ENABLE)) << ReadFile(dir / "qjv.log");
  keypad.Press(2);
  ASSERT_TRUE(WaitUntil([&] { return Lines().size() == 1; })) << ReadFile(dir / "qjv.log");
  EXPECT_EQ(survey::ReadRecordLine(survey::RecordKey(kIni), Lines()[0]).SENTI, "INSATISFEITO");
  emulator.reset();
}

TEST_F(DesktopSmoke, ALibraryStartThatFailsIsShownAndEndsTheProgram) {
  // A udev rules "file" that cannot be read: the device library cannot start.
  const std::string rules = "/etc/udev/rules.d/80-Kelm.rules";
  std::filesystem::remove(rules);  // written by the programs started before
  std::filesystem::create_directories(rules);
  StartQjv(false);
  std::string box;
  ASSERT_TRUE(WaitUntil([&] {
    box = X("xdotool search --onlyvisible --name '^QJV$'");
    return !box.empty();
  })) << ReadFile(dir / "qjv.log");
  EXPECT_FALSE(MainWindowVisible());
  box = box.substr(0, box.find('\n'));
  // Its OK button takes Return (the pointer gives the box the focus: no window manager).
  const std::string geometry = X("xdotool getwindowgeometry --shell " + box);
  X("xdotool mousemove --window " + box + " 20 20 key Return");
  ASSERT_TRUE(WaitUntil([&] { return !qjv->Running(); }, 10s)) << geometry;
  EXPECT_EQ(qjv->ExitCode(), 1);
  std::filesystem::remove(rules);
}

TEST_F(DesktopSmoke, DesktopAndConsoleStoringIntoOneFileLoseNothing) {
  // QJV_C with its own libusb double and the 3219:0044 keypad on /dev/ttyKZR0;
  // QJV with the 3219:0013 keypad on /dev/ttykzr1.
  const std::string consoleSocket = dir / "usb-console.sock";
  Process console({BinDir() + "/QJV_C"}, qjv_testing::Program_Environment(QJV_LIBUSB_DOUBLE_DIR_COMPLETE, consoleSocket),
                  dir / "console.log");
  qjv_testing::KeypadEmulator consoleEmulator(qjv_testing::UsbDouble::Remote(consoleSocket));
  qjv_testing::KeypadOptions at0044;
  at0044.Product = qjv_testing::Keypad_Product_44;
  at0044.Number = 0;
  qjv_testing::Keypad& consoleKeypad = consoleEmulator.Attach(at0044);
  ASSERT_TRUE(consoleKeypad.Wait_For(CMD_ENABLE)) << ReadFile(dir / "console.log");

  StartQjv();
  qjv_testing::KeypadOptions at1;
  at1.Number = 1;
  qjv_testing::Keypad& desktopKeypad = emulator->Attach(at1);
  ASSERT_TRUE(desktopKeypad.Wait_For(CMD_ENABLE)) << ReadFile(dir / "qjv.log");

  constexpr int kEach = 8;
  for (int i = 0; i < kEach; ++i) {
    desktopKeypad.Press(4);
    consoleKeypad.Press(1);
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(WaitUntil([&] { return Lines().size() >= 2 * kEach; }, 60s))
      << Lines().size() << "\n" << ReadFile(dir / "qjv.log") << ReadFile(dir / "console.log");
  std::this_thread::sleep_for(1500ms);
  std::map<std::string, int> count;
  for (const std::string& line : Lines()) ++count[survey::ReadRecordLine(survey::RecordKey(kIni), line).SENTI];
  EXPECT_EQ(count["MUITO SATISFEITO"], kEach);
  EXPECT_EQ(count["MUITO INSATISFEITO"], kEach);
  EXPECT_EQ(Lines().size(), 2u * kEach);
  EXPECT_FALSE(Exists(dir / "QJV_DBLock"));
  emulator.reset();
}

}  // namespace
