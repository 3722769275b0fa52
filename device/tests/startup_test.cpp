// Library start-up: environment variables, log lines, the two libusb names,
// the rules file, and what happens without libusb. One process per case
// (see usb_controller_support.h).
#include <sys/mount.h>
#include <sched.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>

#include "device/libusb_binding.h"
#include "device/startup.h"
#include "device/tests/usb_controller_support.h"
#include "device/u_serial.h"
#include "testing/libusb_double/paths.h"
#include "testing/shared_folder.h"

namespace {

using namespace ctl_test;

// A mount namespace of this child's own, so it may hide or replace files.
void Private_Mounts() {
  // A mount namespace of its own lets the child hide or replace files without touching the
  // parent's view.
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  // Marking / recursively private keeps the bind and tmpfs mounts made later from propagating out
  // of this namespace.
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
}

// ------------------------------------------------ scenarios (run in children)

QJV_SCENARIO(Startup, Plain) {
  const auto begin = std::chrono::steady_clock::now();
  // Each scenario runs in a fresh child, so Start_Library sees that child's environment from the
  // start.
  Start_Library();
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 200ms);  // its two pauses
  // Set by the parent's FirstUsbTable. Other runs of Plain skip this check.
  const char* expected = std::getenv("EXPECT_FIRST_USB");
  if (expected) {
    EXPECT_EQ(First_USB, std::atoi(expected));
  }
  EXPECT_EQ(LibUsb_Status, 2);
  ASSERT_NE(Hid_Module, nullptr);
  EXPECT_EQ(LibUsb_Version_Str, "1.0.22.0");
  // The module exists after the start but is started only by Set_VCP_CallBack, as the next
  // scenario shows.
  EXPECT_FALSE(Hid_Module->Started());  // prepared, not running
  const char* log = std::getenv("QZ_LOG");
  // serial_log is created in the working directory only when QZ_LOG reads as a positive number.
  EXPECT_EQ(Exists("serial_log"), log && std::atoi(log) > 0);
}

QJV_SCENARIO(Startup, SetVcpCallBackKeepsACopy) {
  Start_Library();
  _TVCPCBDesc d = Program_Desc();
  Set_VCP_CallBack(d);
  // Overwriting the caller's record must leave the stored copy intact, which shows that
  // Set_VCP_CallBack copied it.
  d = _TVCPCBDesc{};  // the caller's record is not referred to afterwards
  _TVCPCBDesc kept = Stored_VCP_Desc();
  EXPECT_EQ(kept.Arrival, &On_Arrival);
  EXPECT_EQ(kept.Removal, &On_Removal);
  EXPECT_STREQ(kept.Device_Desc, "Kelm Device");
  EXPECT_STREQ(kept.Hw_Ids[0], "VID_3219&PID_0013");
  // The id has 17 characters, and every byte after it in the stored entry must be zero.
  for (size_t i = 17; i < sizeof kept.Hw_Ids[0]; ++i) EXPECT_EQ(kept.Hw_Ids[0][i], 0);
  EXPECT_TRUE(Hid_Module->Started());
}

QJV_SCENARIO(Startup, OnlyTheShortLibusbName) {
  Start_Library();
  EXPECT_EQ(LibUsb_Status, 2);
  EXPECT_NE(Hid_Module, nullptr);
}

// Hides every libusb-1.0 the loader could find, then starts.
QJV_SCENARIO(Startup, NoLibusbAtAll) {
  Private_Mounts();
  // Created in the child's working directory, it serves as the empty library placed over every
  // real one.
  std::ofstream("empty.so").close();
  std::set<std::string> files;
  for (const char* dir : {"/lib", "/usr/lib", "/lib64", "/usr/lib64", "/lib/x86_64-linux-gnu",
                          "/usr/lib/x86_64-linux-gnu", "/usr/local/lib"})
    for (const char* name : {"libusb-1.0.so", "libusb-1.0.so.0.1.0.22"}) {
      char real[4096];
      // realpath follows links, so the bind mount covers the real file. The set mounts a file
      // reachable through several names only once.
      if (::realpath((std::string(dir) + "/" + name).c_str(), real)) files.insert(real);
    }
  for (const std::string& file : files)
    ASSERT_EQ(::mount("empty.so", file.c_str(), nullptr, MS_BIND, nullptr), 0) << file << ": " << std::strerror(errno);

  // Counted before the start, so the later comparison shows that nothing started a thread without
  // libusb.
  const int threads = Threads();
  Start_Library();
  EXPECT_EQ(LibUsb_Status, -1);
  EXPECT_EQ(Hid_Module, nullptr);
  EXPECT_EQ(LibUsb_Version_Str, "?");
  Set_VCP_CallBack(Program_Desc());  // returns at once
  EXPECT_EQ(Threads(), threads);
  EXPECT_FALSE(Port_Open());
  uint8_t byte = 0x55;
  // With no port open, the read returns 0 and leaves the caller's byte as it was.
  EXPECT_EQ(Get_Data_Rs(0, &byte, 1), 0);
  EXPECT_EQ(byte, 0x55);
  EXPECT_EQ(VCP_List(), "");
  EXPECT_EQ(Stored_VCP_Desc().Arrival, &On_Arrival);  // kept, never called
}

QJV_SCENARIO(Startup, WritesTheRulesFile) {
  Private_Mounts();
  // An empty writable tmpfs replaces the rules folder, so the file checked below can only be the
  // one the start wrote.
  ASSERT_EQ(::mount("tmpfs", "/etc/udev/rules.d", "tmpfs", 0, nullptr), 0) << std::strerror(errno);
  Start_Library();
  const std::string rules = ReadFile("/etc/udev/rules.d/80-Kelm.rules");
  EXPECT_EQ(rules.substr(0, rules.find('\n')), "#2");
  // This file is written by the fake udevadm placed in the environment by Start_Child.
  EXPECT_EQ(ReadFile("udevadm.calls"), "control --reload-rules\n");
}

// As a program's main() does: a failed start is reported and ends the process.
void Start_As_A_Program() {
  try {
    Start_Library();
  } catch (const std::exception& e) {
    // The message goes to stdout, where the parent searches for it.
    std::printf("%s\n", e.what());
    // _Exit skips the flushing that exit would do, so stdout is flushed first.
    std::fflush(stdout);
    std::_Exit(1);
  }
  ADD_FAILURE() << "the start-up went on";
}

QJV_SCENARIO(Startup, UnwritableRulesFolderStopsTheStart) {
  Private_Mounts();
  // A read-only folder makes writing the rules file fail.
  ASSERT_EQ(::mount("tmpfs", "/etc/udev/rules.d", "tmpfs", MS_RDONLY, nullptr), 0) << std::strerror(errno);
  Start_As_A_Program();
}

QJV_SCENARIO(Startup, UnwritableLogStopsTheStart) {
  Private_Mounts();
  ASSERT_EQ(::mkdir("ro", 0755), 0);
  // The working directory becomes read-only, so serial_log cannot be created there.
  ASSERT_EQ(::mount("tmpfs", "ro", "tmpfs", MS_RDONLY, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::chdir("ro"), 0);
  Start_As_A_Program();
}

// Started from a folder like /tmp in which another user left serial_log as a
// link to "alvo": the start stops, and the user is told why.
QJV_SCENARIO(Startup, AnotherUsersLogLinkStopsTheStart) {
  // A world-writable folder with the sticky bit, holding a link owned by another user that points
  // to a file outside the folder.
  qjv_testing::MakeFolder("tmp", 01777);
  qjv_testing::MakeLink(std::filesystem::absolute("alvo"), "tmp/serial_log", qjv_testing::kNobody);
  ASSERT_EQ(::chdir("tmp"), 0);
  Start_As_A_Program();
}

// ------------------------------------------------ parent side

struct Run {
  // Env entries have the form NAME=value. Exit_Code is the code the child must end with.
  std::string Scenario;
  std::vector<std::string> Env;
  int Exit_Code = 0;
};

Child_Result Start_Child(const TempDir& Dir, const Run& R) {
  std::vector<std::string> env = R.Env;
  // Every child gets the fake udevadm.
  env.push_back(Fake_Udevadm_Path(Dir.path()));
  bool has_library_path = false;
  for (auto& e : env) has_library_path |= e.rfind("LD_LIBRARY_PATH=", 0) == 0;
  // rfind(prefix, 0) == 0 tests for a prefix. A case that brings its own LD_LIBRARY_PATH replaces
  // the default directory of the libusb double.
  if (!has_library_path) env.push_back(std::string("LD_LIBRARY_PATH=") + QJV_LIBUSB_DOUBLE_DIR_COMPLETE);
  // Unset unless the case sets them.
  for (const char* name : {"QZ_LOG", "QZ_FIRST_USB", "QZ_2303"}) {
    bool set = false;
    for (auto& e : env) set |= e.rfind(std::string(name) + "=", 0) == 0;
    // Removed from this process's environment, so a value present where the tests run cannot reach
    // the start-up under test.
    if (!set) ::unsetenv(name);
  }
  // The child runs in Dir, where its serial_log and other files are read afterwards.
  Child_Result r = Run_Scenario("Startup." + R.Scenario, env, Dir.path());
  EXPECT_EQ(r.Exit_Code, R.Exit_Code) << r.Output;
  return r;
}

TEST(Startup, FirstUsbTable) {
  // Absent, zero, negative or non-numeric values give 1, and large values are capped at 50. Since
  // Env_Int saturates, 4294967297 (2^32 + 1) counts as huge rather than wrapping to 1.
  const std::vector<std::pair<const char*, int>> cases = {
      {nullptr, 1}, {"0", 1}, {"-3", 1}, {"abc", 1}, {"7", 7}, {"50", 50}, {"51", 50}, {"1000", 50},
      {"4294967297", 50}, {"99999999999999999999", 50}, {"-4294967297", 1}};
  for (auto [value, expected] : cases) {
    SCOPED_TRACE(value ? value : "(absent)");
    TempDir dir;
    std::vector<std::string> env{"QZ_LOG=1", "EXPECT_FIRST_USB=" + std::to_string(expected)};
    if (value) env.push_back(std::string("QZ_FIRST_USB=") + value);
    Start_Child(dir, {"Plain", env});
    EXPECT_TRUE(LogHasLine(ReadFile(dir.path() + "/serial_log"), "First_USB = " + std::to_string(expected)));
  }
}

TEST(Startup, NoLogWithoutQzLog) {
  // Only a value that reads as positive creates the log. Absent, 0, -1 and x do not.
  for (const char* value : {(const char*)nullptr, "0", "-1", "x"}) {
    SCOPED_TRACE(value ? value : "(absent)");
    TempDir dir;
    std::vector<std::string> env;
    if (value) env.push_back(std::string("QZ_LOG=") + value);
    Start_Child(dir, {"Plain", env});
    EXPECT_FALSE(Exists(dir.path() + "/serial_log"));
  }
}

TEST(Startup, LogLinesAtLevelTwo) {
  TempDir dir;
  Start_Child(dir, {"Plain", {"QZ_LOG=2"}});
  const std::string log = ReadFile(dir.path() + "/serial_log");
  for (const char* line : {"*            New Log Section 64           *", "Debug_Level=2", "Serial V2.2 64bits",
                           "->CreatUdevRules", "<-CreatUdevRules", "Use_2303 = FALSE", "First_USB = 1"})
    EXPECT_TRUE(LogHasLine(log, line)) << line << "\n" << log;
  // The log level filters lines: a line of level 3 stays out at level 2.
  EXPECT_FALSE(LogHasLine(log, "libusb initialised")) << "a level 3 line at level 2";
  // With the double found, the load-failure line seen in NoLibusbAtAll does not appear.
  EXPECT_EQ(LogCount(log, "Falha na carga"), 0);
}

TEST(Startup, AnyQz2303TextCountsAsSet) {
  TempDir dir;
  // Any text at all sets the flag, even "0".
  Start_Child(dir, {"Plain", {"QZ_LOG=1", "QZ_2303=0"}});
  EXPECT_TRUE(LogHasLine(ReadFile(dir.path() + "/serial_log"), "Use_2303 = TRUE"));
}

TEST(Startup, SetVcpCallBackKeepsACopy) {
  TempDir dir;
  // All of this case's checks run in the child. The parent checks only its exit code.
  Start_Child(dir, {"SetVcpCallBackKeepsACopy", {"QZ_LOG=1"}});
}

TEST(Startup, OnlyTheShortLibusbNameIsFound) {
  TempDir dir;
  const std::string libs = dir.path() + "/libs";
  ASSERT_EQ(::mkdir(libs.c_str(), 0755), 0);
  // Only the short name leads to the double, so the versioned name fails to load first.
  ASSERT_EQ(::symlink((std::string(QJV_LIBUSB_DOUBLE_DIR_COMPLETE) + "/" + QJV_LIBUSB_DOUBLE_FILE).c_str(),
                      (libs + "/libusb-1.0.so").c_str()),
            0);
  Start_Child(dir, {"OnlyTheShortLibusbName", {"QZ_LOG=1", "LD_LIBRARY_PATH=" + libs}});
  const std::string log = ReadFile(dir.path() + "/serial_log");
  EXPECT_TRUE(LogHasLine(log, "libusb: falha na carga de libusb-1.0.so.0.1.0.22")) << log;
  // With the short name found, the line logged when both names fail is absent.
  EXPECT_FALSE(LogHasLine(log, "Falha na carga de libusb-1.0.so")) << log;
}

TEST(Startup, NoLibusbAtAll) {
  TempDir dir;
  const std::string empty = dir.path() + "/nolibs";
  ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0);
  // An empty library folder, together with the child's bind mounts over the system copies, leaves
  // neither name loadable.
  Start_Child(dir, {"NoLibusbAtAll", {"QZ_LOG=1", "LD_LIBRARY_PATH=" + empty}});
  const std::string log = ReadFile(dir.path() + "/serial_log");
  EXPECT_TRUE(LogHasLine(log, "libusb: falha na carga de libusb-1.0.so.0.1.0.22")) << log;
  EXPECT_TRUE(LogHasLine(log, "libusb: falha na carga de libusb-1.0.so")) << log;
  EXPECT_TRUE(LogHasLine(log, "Falha na carga de libusb-1.0.so")) << log;
  // When both names fail, the log ends with the hint to create the link.
  EXPECT_TRUE(LogHasLine(log, "Executar ln -s  nome_libusb_instalada  libusb-1.0.so")) << log;
}

TEST(Startup, RulesFileBroughtUpToDate) {
  TempDir dir;
  // The checks run in the child.
  Start_Child(dir, {"WritesTheRulesFile", {}});
}

TEST(Startup, UnwritableRulesFileStopsTheProgram) {
  TempDir dir;
  Child_Result r = Start_Child(dir, {"UnwritableRulesFolderStopsTheStart", {}, 1});
  // The printed reason names the rules file that could not be written.
  EXPECT_NE(r.Output.find("/etc/udev/rules.d/80-Kelm.rules"), std::string::npos) << r.Output;
}

TEST(Startup, UnwritableLogStopsTheProgram) {
  TempDir dir;
  Child_Result r = Start_Child(dir, {"UnwritableLogStopsTheStart", {"QZ_LOG=1"}, 1});
  // The printed reason names the log file.
  EXPECT_NE(r.Output.find("serial_log"), std::string::npos) << r.Output;
}

TEST(Startup, AnotherUsersLogLinkStopsTheProgramNamingIt) {
  TempDir dir;
  qjv_testing::WriteFile(dir.path() + "/alvo", "antes\n");
  Child_Result r = Start_Child(dir, {"AnotherUsersLogLinkStopsTheStart", {"QZ_LOG=1"}, 1});
  const std::string link = dir.path() + "/tmp/serial_log";
  // The message names the link path twice: as the file that could not be written, and as the link
  // that is not followed.
  EXPECT_NE(r.Output.find("não foi possível gravar o arquivo de log \"" + link + "\" (o link simbólico \"" + link +
                          "\", de outro usuário numa pasta compartilhada com sticky bit, não é seguido)"),
            std::string::npos)
      << r.Output;
  // The link's target is unchanged, so nothing was written through the link.
  EXPECT_EQ(ReadFile(dir.path() + "/alvo"), "antes\n");
}

TEST(Startup, EnvIntReadsWholeDecimalNumbers) {
  // The whole text must be a decimal number with an optional sign. A leading space or trailing
  // character gives 0, and values out of range saturate at INT_MAX or INT_MIN.
  const std::vector<std::pair<const char*, int>> cases = {
      {"", 0}, {"12", 12}, {"-3", -3}, {"+4", 4}, {"7x", 0}, {" 7", 0}, {"abc", 0}, {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN}};
  for (auto [text, expected] : cases) {
    ::setenv("QJV_TEST_ENV_INT", text, 1);
    EXPECT_EQ(Env_Int("QJV_TEST_ENV_INT"), expected) << '"' << text << '"';
  }
  ::unsetenv("QJV_TEST_ENV_INT");
  // An unset variable reads as 0, the same as empty text.
  EXPECT_EQ(Env_Int("QJV_TEST_ENV_INT"), 0);
}

}  // namespace
