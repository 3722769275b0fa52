// A file the protected-links rule approved, used through the descriptors the
// check opened: the folder the name ends in and the file found there. Nothing
// after the check looks the name up again by path, so another user who swaps
// the name for a link between the check and the read or write gets nothing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "posix/posix.h"

namespace qjv::posix {

struct CheckedFile {
  std::string path;      // as the caller gave it, for messages
  std::string resolved;  // absolute, its links followed (ResolveLinks)
  UniqueFd folder;       // the folder `resolved` ends in
  std::string name;      // the final name in `folder`
  UniqueFd file;         // the file at `name` (O_NOFOLLOW), invalid where none stood
  struct stat st{};      // fstat of `file` when valid

  bool exists() const { return file.valid(); }
  bool regular() const { return file.valid() && S_ISREG(st.st_mode); }
};

// Looks `path` up as ResolveLinks does, opens the folder it ends in and holds
// the file there by a bare reference (O_PATH, without following a link), to be
// fstat'ed, compared and opened again (ReopenChecked). A FIFO or a device at
// the name is never opened. Answers 0, or the errno with `refusedLink` set as
// ResolveLinks sets it; a name that became a link after the check answers
// EACCES with `refusedLink` naming it. A missing final name answers 0 without
// a file: a new file goes there.
int OpenChecked(const std::string& path, CheckedFile& out, std::string& refusedLink);

// Reads the whole checked file (ReopenChecked for reading). Answers 0, EINVAL
// for anything but a regular file, or the errno of the open or the read.
int ReadChecked(const CheckedFile& checked, std::string& out);

// Whether `name` in the checked folder still holds the file the check found
// (or still nothing). Answers 0, or EACCES with `refusedLink` naming the name
// when it is now a link, ESTALE when another file took its place.
int StillChecked(const CheckedFile& checked, std::string& refusedLink);

// Opens the checked file again for writing (O_NOFOLLOW, relative to its
// folder) and answers the descriptor only if it is still the file checked;
// answers -1 with errno set otherwise (EACCES for a link, named in
// `refusedLink` where given; ESTALE for another file).
// O_TRUNC truncates only after that check; O_CREAT and O_EXCL are ignored.
int ReopenChecked(const CheckedFile& checked, int flags, std::string* refusedLink = nullptr);

// Makes the file at a checked name found missing: openat(O_CREAT | flags) in
// the checked folder, never through a link put there since (EACCES, the link
// named in `refusedLink` where given). Answers the descriptor, or -1 with errno set.
int CreateChecked(const CheckedFile& checked, int flags, mode_t mode, std::string* refusedLink = nullptr);

// A file that replaces a checked name whole: a temporary file made in the
// checked folder without following links, written, synced, given the
// replaced file's owner and mode, and renamed over the name. Until Commit the
// name is neither created nor opened; a replacement not committed removes its
// temporary file.
class Replacement {
 public:
  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() { Abandon(); }

  // Makes the temporary file ".<name>.tmp<pid>-<n>-<n>" (after removing the
  // copies of that name left by writers no longer running) and gives it the
  // replaced file's mode and owner, or `newMode` less the umask for a new
  // file. Answers 0 or the errno.
  int Begin(const CheckedFile& checked, mode_t newMode = 0666);
  int fd() const { return fd_.get(); }
  // "/proc/self/fd/N" of the temporary file, for writers that take a name.
  std::string DescriptorPath() const;
  // fsync, close, then the rename over the name, provided the name still holds
  // the file checked (StillChecked), and the folder synced. Answers 0 or the
  // errno (EACCES with `refusedLink`, ESTALE, as StillChecked answers).
  int Commit(std::string& refusedLink);
  // Removes the temporary file (nothing once committed).
  void Abandon() noexcept;

 private:
  const CheckedFile* checked_ = nullptr;
  UniqueFd fd_;
  std::string temp_;
};

// Removes from `folder` the temporary copies of `name` (left by a Replacement
// that did not end) whose writer process no longer runs. Failures are ignored.
void RemoveStrayCopies(int folder, const std::string& name);

// Whether a temporary copy's name is one of `name`'s, and its writer's pid.
pid_t StrayCopyWriter(const std::string& entry, const std::string& name);

}  // namespace qjv::posix
