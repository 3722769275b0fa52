#include "survey/file_create.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "posix/posix.h"

namespace survey {

namespace {

// Opens for appending, made empty when missing; never truncates. O_NONBLOCK: a
// FIFO without a reader must not hang the caller.
qjv::posix::UniqueFd OpenCreating(const std::string& fileName) {
  return qjv::posix::UniqueFd(
      ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
}

}  // namespace

std::string CreateFileIfMissing(const std::string& fileName) {
  if (fileName.empty()) return qjv::posix::ErrorText(ENOENT);
  const qjv::posix::UniqueFd fd = OpenCreating(fileName);
  if (!fd.valid()) return qjv::posix::ErrorText(errno);
  struct stat st{};
  const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  return regular ? std::string() : std::string("não é um arquivo comum");
}

std::string DataFileProblem(const std::string& dataPath) {
  const std::string problem = CreateFileIfMissing(dataPath);
  if (problem.empty()) return {};
  return "Não foi possível criar o arquivo de dados \"" + dataPath + "\": " + problem;
}

bool CriaArquivo(const std::string& fileName) {
  if (fileName.empty()) return false;
  return OpenCreating(fileName).valid();
}

void CriaArquivoPasta(const std::string& folder, const std::string& name) {
  (void)CriaArquivo(folder + name);
}

}  // namespace survey
