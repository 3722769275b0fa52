// The real build/bin/QJV on an X server (Xvfb, not offscreen): without a tray
// host its main window shows; with trayer running its icon is embedded there
// and the window stays hidden; a key on the emulated keypad is stored. Then
// QJV and QJV_C store into one data file at once and lose nothing. QJV runs as
// it was started: one program image with the environment it was given, so that
// a tool running it (valgrind, a debugger, perf) watches the program itself and
// its helpers inherit what the user gave.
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
    env_ = extraEnv;
    for (char** e = environ; *e; ++e)
      if (std::none_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) { return name(x) == name(*e); }))
        env_.emplace_back(*e);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env_) envp.push_back(e.data());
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
  pid_t Pid() const { return pid_; }
  // The environment it was started with, as handed to posix_spawnp.
  const std::vector<std::string>& Environment() const { return env_; }

 private:
  std::vector<std::string> env_;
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

  // The centre of QJV's icon in the tray, in screen coordinates ("" when not
  // embedded, or not on screen yet).
  std::string IconCentre() {
    std::istringstream ids(X("xdotool search --class trayer"));
    const std::regex embedded(
        R"re((0x[0-9a-f]+) "QJV": \("QJV" "QJV"\)\s+(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+))re");
    std::string id;
    while (ids >> id) {
      const std::string tree = X("xwininfo -tree -id " + id);
      std::smatch m;
      if (std::regex_search(tree, m, embedded) && Viewable(m[1]))
        return std::to_string(std::stoi(m[4]) + std::stoi(m[2]) / 2) + " " +
               std::to_string(std::stoi(m[5]) + std::stoi(m[3]) / 2);
    }
    return {};
  }
  bool Viewable(const std::string& window) {
    return X("xwininfo -id " + window).find("Map State: IsViewable") != std::string::npos;
  }

  // The main window's state as the window manager last set it ("Normal",
  // "Iconic"; "" while it does not manage the window).
  std::string WindowManagerState() {
    const std::string id = X("xdotool search --name 'QJV - Pesquisa'");
    std::smatch m;
    const std::string state = X("xprop -id " + id.substr(0, id.find('\n')) + " WM_STATE");
    return std::regex_search(state, m, std::regex("window state: (\\w+)")) ? m[1].str() : "";
  }

  // Whether a balloon or a menu of QJV's shows: a viewable window of its own
  // right on the root other than the main window (the icon's lies in the tray).
  bool PopUpShown() {
    std::istringstream ids(X("xdotool search --onlyvisible --class QJV"));
    const std::string main = X("xdotool search --name 'QJV - Pesquisa'");
    for (std::string id; ids >> id;)
      if (main.find(id) == std::string::npos &&
          std::regex_search(X("xwininfo -tree -id " + id), std::regex(R"(Parent window id: 0x[0-9a-f]+ \(the root window\))")))
        return true;
    return false;
  }

  void StartTray() {
    tray = std::make_unique<Process>(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                 "--width", "120", "--height", "32"},
        std::vector<std::string>{"DISPLAY=" + display}, dir / "trayer.log");
    ASSERT_TRUE(WaitUntil([&] { return !X("xdotool search --class trayer").empty(); }));
  }
  // "Minimizar" in the main window's "Arquivo" menu.
  void MinimizarFromTheMenu() {
    std::string id = X("xdotool search --onlyvisible --name 'QJV - Pesquisa'");
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    X("xdotool mousemove --window " + id + " 25 10 click 1");
    ASSERT_TRUE(WaitUntil([&] { return PopUpShown(); })) << "the menu does not open";
    X("xdotool mousemove --window " + id + " 60 30 click 1");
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
    if (withEmulator) emulator = Emulator(socket, dir / "qjv.log");
  }

  // The keypad emulator of the program that writes `log`, and a keypad
  // plugged into it; when that program has ended (its libusb double gone with
  // it) the failure shows its log.
  std::unique_ptr<qjv_testing::KeypadEmulator> Emulator(const std::string& socketPath, const std::string& log) {
    try {
      return std::make_unique<qjv_testing::KeypadEmulator>(qjv_testing::UsbDouble::Remote(socketPath));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << ReadFile(log);
      return nullptr;
    }
  }
  qjv_testing::Keypad* Plug(qjv_testing::KeypadEmulator* emu, const std::string& log,
                            const qjv_testing::KeypadOptions& options = {}) {
    if (!emu) return nullptr;
    try {
      return &emu->Attach(options);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << ReadFile(log);
      return nullptr;
    }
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
  ASSERT_TRUE(qjv->Running()) << "ended at its start: " << ReadFile(dir / "qjv.log");
  {
    // Past its start-up: the kernel's copy of the environment the running
    // image was started with is the one given (a restart of its own would
    // show another).
    const std::vector<std::string>& given = qjv->Environment();
    const std::string environment = ReadFile("/proc/" + std::to_string(qjv->Pid()) + "/environ");
    std::vector<std::string> seen;
    for (size_t start = 0, end; (end = environment.find('\0', start)) != std::string::npos; start = end + 1)
      seen.push_back(environment.substr(start, end - start));
    std::string added, lost;
    for (const auto& e : seen)
      if (std::find(given.begin(), given.end(), e) == given.end()) added += " " + e;
    for (const auto& e : given)
      if (std::find(seen.begin(), seen.end(), e) == seen.end()) lost += " " + e;
    EXPECT_EQ(added + lost, "") << "added:" << added << "; lost:" << lost;
    EXPECT_EQ(seen.size(), given.size());
  }
  qjv_testing::Keypad* keypad = Plug(emulator.get(), dir / "qjv.log");
  ASSERT_NE(keypad, nullptr);
  ASSERT_TRUE(keypad->Wait_For(CMD_ENABLE)) << ReadFile(dir / "qjv.log");
  keypad->Press(4);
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
// main window, and it stays shown. With a window manager the window goes back
// to the notification area by "Minimizar" (the program marks the hidden
// window minimised, as the start-up does) and by the minimise button (the
// window manager does), and one double click brings it back every time. The
// program's own ways are taken more than once: a restore that maps the native
// window it hid lost the window to the tray in some rounds only.
TEST_F(DesktopSmoke, OneDoubleClickOnTheIconRestoresTheWindow) {
  for (const bool windowManager : {false, true}) {
    SCOPED_TRACE(windowManager ? "openbox" : "no window manager");
    if (windowManager) StartWindowManager();
    if (HasFatalFailure()) return;
    StartTray();
    if (HasFatalFailure()) return;
    StartQjv(false);
    ASSERT_TRUE(WaitUntil([&] { return IconEmbedded(); })) << ReadFile(dir / "qjv.log");
    // The start balloon lies over the icon: the first double click waits
    // until it has come (the start-up is over) and gone.
    ASSERT_TRUE(WaitUntil([&] { return PopUpShown(); })) << "no start balloon\n" << ReadFile(dir / "qjv.log");
    ASSERT_TRUE(WaitUntil([&] { return !PopUpShown(); }));
    std::vector<std::string> hides = {"the start-up"};
    if (windowManager)
      hides.insert(hides.end(), {"Minimizar", "the minimise button", "Minimizar", "Minimizar", "Minimizar"});
    for (size_t round = 0; round < hides.size(); ++round) {
      const std::string& how = hides[round];
      SCOPED_TRACE("round " + std::to_string(round) + ", hidden by " + how);
      if (how == "Minimizar") {
        MinimizarFromTheMenu();
        if (HasFatalFailure()) return;
      } else if (how == "the minimise button") {
        X("xdotool search --onlyvisible --name 'QJV - Pesquisa' windowminimize");
      }
      // hidden, its icon on screen, the window manager done with the window
      ASSERT_TRUE(WaitUntil([&] { return !MainWindowVisible() && IconEmbedded() && WindowManagerState().empty(); }))
          << WindowManagerState();
      const std::string centre = IconCentre();
      ASSERT_FALSE(centre.empty());
      X("xdotool mousemove " + centre + " click --repeat 2 --delay 60 1");
      ASSERT_TRUE(WaitUntil([&] {
        return MainWindowVisible() && !IconEmbedded() && (!windowManager || WindowManagerState() == "Normal");
      })) << "not shown at the first double click; the window manager's state: \"" << WindowManagerState() << "\"";
      // Sent back to the tray, it would be hidden and its icon shown again.
      std::this_thread::sleep_for(1500ms);
      ASSERT_TRUE(MainWindowVisible() && !IconEmbedded()) << "back in the notification area after it showed";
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
  // The start-up is over once its balloon shows.
  ASSERT_TRUE(WaitUntil([&] { return PopUpShown(); })) << "no start balloon\n" << ReadFile(dir / "qjv.log");
  EXPECT_FALSE(MainWindowVisible());
  qjv_testing::Keypad* keypad = Plug(emulator.get(), dir / "qjv.log");
  ASSERT_NE(keypad, nullptr);
  ASSERT_TRUE(keypad->Wait_For(CMD_ENABLE)) << ReadFile(dir / "qjv.log");
  keypad->Press(2);
  ASSERT_TRUE(WaitUntil([&] { return Lines().size() == 1; })) << ReadFile(dir / "qjv.log");
  EXPECT_EQ(survey::ReadRecordLine(survey::RecordKey(kIni), Lines()[0]).SENTI, "INSATISFEITO");
  emulator.reset();
}

TEST_F(DesktopSmoke, ALibraryStartThatFailsIsShownAndEndsTheProgram) {
  // A udev rules "file" that cannot be read: the device library cannot start.
  const std::string rules = "/etc/udev/rules.d/80-Kelm.rules";
  std::filesystem::remove(rules);  // written by the programs started before
  std::filesystem::create_directories(rules);
  // Gone however this test ends: left, it would stop every program started after it.
  struct Removed {
    std::string path;
    ~Removed() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } removed{rules};
  StartQjv(false);
  std::string box;
  ASSERT_TRUE(WaitUntil([&] {
    box = X("xdotool search --onlyvisible --name '^QJV$'");
    return !box.empty();
  })) << ReadFile(dir / "qjv.log");
  EXPECT_FALSE(MainWindowVisible());
  box = box.substr(0, box.find('\n'));
  // Its OK button takes Return once the box has the keyboard (given here: no
  // window manager gives it; the key waits until the box has it).
  X("xdotool windowfocus --sync " + box + " key Return");
  ASSERT_TRUE(WaitUntil([&] { return !qjv->Running(); })) << X("xdotool getwindowfocus getwindowname");
  EXPECT_EQ(qjv->ExitCode(), 1);
}

TEST_F(DesktopSmoke, DesktopAndConsoleStoringIntoOneFileLoseNothing) {
  // QJV_C with its own libusb double and the 3219:0044 keypad on /dev/ttyKZR0;
  // QJV with the 3219:0013 keypad on /dev/ttykzr1.
  const std::string consoleSocket = dir / "usb-console.sock";
  Process console({BinDir() + "/QJV_C"}, qjv_testing::Program_Environment(QJV_LIBUSB_DOUBLE_DIR_COMPLETE, consoleSocket),
                  dir / "console.log");
  std::unique_ptr<qjv_testing::KeypadEmulator> consoleEmulator = Emulator(consoleSocket, dir / "console.log");
  qjv_testing::KeypadOptions at0044;
  at0044.Product = qjv_testing::Keypad_Product_44;
  at0044.Number = 0;
  qjv_testing::Keypad* consoleKeypad = Plug(consoleEmulator.get(), dir / "console.log", at0044);
  ASSERT_NE(consoleKeypad, nullptr);
  ASSERT_TRUE(consoleKeypad->Wait_For(CMD_ENABLE)) << ReadFile(dir / "console.log");

  StartQjv();
  qjv_testing::KeypadOptions at1;
  at1.Number = 1;
  qjv_testing::Keypad* desktopKeypad = Plug(emulator.get(), dir / "qjv.log", at1);
  ASSERT_NE(desktopKeypad, nullptr);
  ASSERT_TRUE(desktopKeypad->Wait_For(CMD_ENABLE)) << ReadFile(dir / "qjv.log");

  constexpr int kEach = 8;
  for (int i = 0; i < kEach; ++i) {
    desktopKeypad->Press(4);
    consoleKeypad->Press(1);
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
