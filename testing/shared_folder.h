// Folders and links for tests of the protected-links rule: a folder of /tmp's
// kind (sticky, writable by all) and links owned by another user. Giving a
// link or a folder another owner needs root.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace qjv_testing {

// The user and group "nobody": the other user whose links are not followed.
inline constexpr uid_t kNobody = 65534;

// Makes the folder `path` with `owner` (user and group) and then `mode`, so
// that no umask trims it (01777 is /tmp's kind).
inline void MakeFolder(const std::string& path, mode_t mode, uid_t owner = 0) {
  if (::mkdir(path.c_str(), 0700) != 0 || ::chown(path.c_str(), owner, owner) != 0 ||
      ::chmod(path.c_str(), mode) != 0)
    throw std::system_error(errno, std::generic_category(), "folder " + path);
}

// A symbolic link at `at` to `target`, owned by `owner` (user and group).
inline void MakeLink(const std::string& target, const std::string& at, uid_t owner) {
  if (::symlink(target.c_str(), at.c_str()) != 0 || ::lchown(at.c_str(), owner, owner) != 0)
    throw std::system_error(errno, std::generic_category(), "link " + at);
}

}  // namespace qjv_testing
