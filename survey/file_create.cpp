#include "survey/file_create.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "posix/posix.h"
#include "posix/checked_file.h"
#include "posix/resolve_links.h"

namespace survey {

namespace {

// Opens for appending, made empty when missing; never truncates. O_NONBLOCK: a
// FIFO without a reader must not hang the caller. Links are followed only as
// the protected-links rule allows (OpenChecked); the name is then opened in the
// folder checked, without following a link planted there since. Answers 0 or
// the errno; a refused link is named in `refused`.
int OpenCreating(const std::string& fileName, qjv::posix::UniqueFd& fd, std::string& refused) {
  qjv::posix::CheckedFile checked;
  if (const int err = qjv::posix::OpenChecked(fileName, checked, refused); err != 0) return err;
  fd.reset(qjv::posix::CreateChecked(checked, O_WRONLY | O_APPEND, 0666, &refused));
  return fd.valid() ? 0 : errno;
}

}  // namespace

std::string CreateFileIfMissing(const std::string& fileName) {
  qjv::posix::UniqueFd fd;
  std::string refused;
  if (const int err = OpenCreating(fileName, fd, refused); err != 0)
    return refused.empty() ? qjv::posix::ErrorText(err) : qjv::posix::RefusedLinkText(refused);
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
  qjv::posix::UniqueFd fd;
  std::string refused;
  return OpenCreating(fileName, fd, refused) == 0;
}

void CriaArquivoPasta(const std::string& folder, const std::string& name) {
  (void)CriaArquivo(folder + name);
}

}  // namespace survey
