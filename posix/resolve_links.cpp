#include "posix/resolve_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "posix/posix.h"

namespace qjv::posix {

namespace {

// The kernel's own limit on the links of one lookup.
constexpr int kMaxLinks = 40;

// The protected-links rule (fs.protected_symlinks): in a folder that is both
// sticky and writable by all, a link is followed only by its owner, or when it
// belongs to the folder's owner. Elsewhere every link is followed.
bool MayFollow(uid_t linkOwner, const struct stat& folder) {
  if (linkOwner == ::geteuid()) return true;
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return linkOwner == folder.st_uid;
}

// The link's text; answers 0 or the errno.
int ReadLink(const std::string& link, off_t sizeHint, std::string& target) {
  std::string buffer(sizeHint > 0 ? static_cast<std::size_t>(sizeHint) + 1 : 256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      target = std::move(buffer);
      return 0;
    }
    buffer.resize(buffer.size() * 2);  // it may have grown since lstat
  }
}

}  // namespace

int ResolveLinks(const std::string& path, std::string& resolved, std::string& refusedLink) {
  refusedLink.clear();
  if (path.empty()) return ENOENT;
  // What is looked up so far: absolute, without links ("" is the root), so a
  // ".." is simply its last name taken off, as the kernel's ".." goes to the
  // real parent.
  std::string done;
  if (path.front() != '/') {
    if (const int err = CurrentFolder(done); err != 0) return err;
    if (done == "/") done.clear();
  }
  std::string rest = path;  // still to look up, from `pos`
  std::size_t pos = 0;
  int links = 0;
  for (;;) {
    pos = rest.find_first_not_of('/', pos);
    if (pos == std::string::npos) break;
    const std::size_t end = std::min(rest.find('/', pos), rest.size());
    const std::string name = rest.substr(pos, end - pos);
    pos = end;
    const bool last = rest.find_first_not_of('/', pos) == std::string::npos;
    const bool slashAfter = pos < rest.size();  // the name must be a folder
    if (name == ".") continue;
    if (name == "..") {
      done.resize(done.rfind('/') == std::string::npos ? 0 : done.rfind('/'));
      continue;
    }
    const std::string entry = done + "/" + name;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) {
      if (errno != ENOENT || !last) return errno;
      // A new file: "name/" would be a folder, which no write creates.
      if (slashAfter) return EISDIR;
      done = entry;
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (slashAfter && !S_ISDIR(st.st_mode)) return ENOTDIR;
      done = entry;
      continue;
    }
    if (++links > kMaxLinks) return ELOOP;
    // The kernel checks only a link in the trailing position: the path's
    // final name, or the final name of a trailing link's text. Those are the
    // names with nothing after them in `rest`, as a link's text is put in its
    // place; a link used as a folder, its text included, is not checked.
    if (last) {
      struct stat folder {};
      if (::stat(done.empty() ? "/" : done.c_str(), &folder) != 0) return errno;
      if (!MayFollow(st.st_uid, folder)) {
        refusedLink = entry;
        return EACCES;
      }
    }
    std::string target;
    if (const int err = ReadLink(entry, st.st_size, target); err != 0) return err;
    if (target.empty()) return ENOENT;
    // The link's text takes its place; a relative one starts from its folder.
    if (target.front() == '/') done.clear();
    rest = target + rest.substr(pos);
    pos = 0;
  }
  resolved = done.empty() ? "/" : done;
  return 0;
}

std::string RefusedLinkText(const std::string& link) {
  return "o link simbólico \"" + link + "\", de outro usuário numa pasta compartilhada com sticky bit, não é seguido";
}

std::string WriteFailureText(const std::string& what, const std::string& path, const std::string& refusedLink) {
  return what + " \"" + path + "\"" + (refusedLink.empty() ? "" : " (" + RefusedLinkText(refusedLink) + ")");
}

}  // namespace qjv::posix
