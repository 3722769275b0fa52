#include "device/udev_rules.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "device/command.h"
#include "device/log.h"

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

[[noreturn]] void Fail(const char* What) {
  throw std::system_error(errno, std::generic_category(),
                          std::string(What) + " the udev rules file " + Udev_Rules_File);
}

// The file's first line (ended by LF, CR LF or CR); "" for an empty file.
// Without a file the first line counts as "#".
std::string First_Line() {
  struct stat St {};
  if (::stat(Udev_Rules_File, &St) != 0 && (errno == ENOENT || errno == ENOTDIR)) return "#";
  int Fd = ::open(Udev_Rules_File, O_RDONLY | O_CLOEXEC);
  if (Fd < 0) Fail("cannot read");
  std::string Line;
  char Buf[256];
  for (;;) {
    ssize_t N = ::read(Fd, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      int E = errno;
      ::close(Fd);
      errno = E;
      Fail("cannot read");
    }
    if (N == 0) break;
    std::string Chunk(Buf, static_cast<size_t>(N));
    size_t End = Chunk.find_first_of("\r\n");
    Line += Chunk.substr(0, End);
    if (End != std::string::npos) break;
  }
  ::close(Fd);
  return Line;
}

void Write_All(const std::string& Text) {
  int Fd = ::open(Udev_Rules_File, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) Fail("cannot write");
  size_t Done = 0;
  while (Done < Text.size()) {
    ssize_t N = ::write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      int E = errno;
      ::close(Fd);
      errno = E;
      Fail("cannot write");
    }
    Done += static_cast<size_t>(N);
  }
  if (::close(Fd) != 0) Fail("cannot write");
}

}  // namespace

void CreatUdevRules(const std::string& Selector_Line) {
  Write_Log(2, "->CreatUdevRules");
  if (First_Line() != Selector_Line) {
    std::string Text = Selector_Line + "\n#Kelm rules\n";
    for (const auto& R : Rules)
      if (Selector_Line.find(R.Letter) != std::string::npos) Text += std::string(R.Line) + "\n";
    Write_All(Text);
    std::string Out;
    _Execute(Out, "udevadm", "control --reload-rules");
  }
  Write_Log(1, "<-CreatUdevRules");
}
