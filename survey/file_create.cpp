#include "survey/file_create.h"

#include <fcntl.h>
#include <unistd.h>

namespace survey {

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
