#include "survey/file_create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace survey {

std::string CreateFileIfMissing(const std::string& fileName) {
  if (fileName.empty()) return std::strerror(ENOENT);
  // O_NONBLOCK: a FIFO without a reader must not hang the caller.
  const int fd = ::open(fileName.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return std::strerror(errno);
  struct stat st{};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular ? std::string() : std::string("not a regular file");
}

bool CriaArquivo(const std::string& fileName) {
  if (fileName.empty()) return false;
  // O_NONBLOCK: a FIFO without a reader must not hang the caller.
  const int fd = ::open(fileName.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void CriaArquivoPasta(const std::string& folder, const std::string& name) {
  (void)CriaArquivo(folder + name);
}

}  // namespace survey
