#include "survey/file_create.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "posix/posix.h"
#include "posix/resolve_links.h"

namespace survey {

namespace {

// Opens for appending, made empty when missing; never truncates. O_NONBLOCK: a
// FIFO without a reader must not hang the caller. Links are followed only as
// the protected-links rule allows (ResolveLinks); the file found is then opened
// without following a link planted there since. Answers 0 or the errno; a
// refused link is named in `refused`.
int OpenCreating(const std::string& fileName, qjv::posix::UniqueFd& fd, std::string& refused) {
  std::string target;
  if (const int err = qjv::posix::ResolveLinks(fileName, target, refused); err != 0) return err;
  fd.reset(::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW,
                  0666));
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
