#include "device/udev_rules.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "device/command.h"
#include "device/log.h"
#include "posix/posix.h"

std::string Udev_Selector;

namespace {

struct Rule {
  char Letter;
  const char* Line;
};

// Fixed order: adapters first (p, c), then the CDC-ACM device, then the keypads.
constexpr Rule Rules[] = {
    {'p', R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="067b", ATTRS{idProduct}=="2303", ACTION=="add", SYMLINK+="ttykzrx%n")"},
    {'c', R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="10c4", ATTRS{idProduct}=="ea60", ACTION=="add", SYMLINK+="ttykzrx%n")"},
    {'a', R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="03eb", ATTRS{idProduct}=="2421", ACTION=="add", SYMLINK+="ttykzr%n")"},
    {'4', R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="3219", ATTRS{idProduct}=="0044", ACTION=="add", SYMLINK+="ttyKZR%n")"},
    {'2', R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="3219", ATTRS{idProduct}=="0013", ACTION=="add", SYMLINK+="ttykzr%n")"},
};

// The start-up shows it to the user: what failed, the file and the reason.
[[noreturn]] void Fail(const char* What, int Err) {
  throw std::system_error(Err, qjv::posix::ErrorCategory(),
                          std::string(What) + " o arquivo de regras do udev \"" + Udev_Rules_File + "\"");
}

// The file's first line (ended by LF, CR LF or CR); "" for an empty file.
// Without a file the first line counts as "#".
std::string First_Line() {
  struct stat St {};
  if (::stat(Udev_Rules_File, &St) != 0 && (errno == ENOENT || errno == ENOTDIR)) return "#";
  std::string Text;
  if (int Err = qjv::posix::ReadFile(Udev_Rules_File, Text)) Fail("não foi possível ler", Err);
  return Text.substr(0, Text.find_first_of("\r\n"));
}

void Write_All(const std::string& Text) {
  qjv::posix::UniqueFd Fd(::open(Udev_Rules_File, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!Fd.valid()) Fail("não foi possível gravar", errno);
  if (int Err = qjv::posix::WriteAll(Fd.get(), Text)) Fail("não foi possível gravar", Err);
  if (int Err = Fd.close()) Fail("não foi possível gravar", Err);
}

}  // namespace

void CreatUdevRules(const std::string& Selector_Line) {
  Write_Log(Log_Level::Api_Entry, "->CreatUdevRules");
  if (First_Line() != Selector_Line) {
    std::string Text = Selector_Line + "\n#Kelm rules\n";
    for (const auto& R : Rules)
      if (Selector_Line.find(R.Letter) != std::string::npos) Text += std::string(R.Line) + "\n";
    Write_All(Text);
    std::string Out;
    _Execute(Out, "udevadm", "control --reload-rules");
  }
  Write_Log(Log_Level::Api_Result, "<-CreatUdevRules");
}
