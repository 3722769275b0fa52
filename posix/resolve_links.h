// The file a write reaches: a path with its symbolic links followed as the
// kernel follows them for this process, under the kernel's protected-links
// rule whatever the machine's setting (fs.protected_symlinks may be 0).
#pragma once

#include <string>

namespace qjv::posix {

// Looks `path` up component by component as open(O_CREAT) does, links in
// folders, chains of links and the final name included (at most 40 links).
// The protected-links rule: a link whose folder is both sticky and writable
// by all (/tmp) is followed only when it belongs to this process's effective
// user or to that folder's owner; another user could have planted it there.
// As in the kernel, the rule applies only to a link in the trailing position:
// the path's final name and, while a trailing link is followed, the final
// name of its text (so each link of a trailing chain is checked). A link met
// as a folder on the way, in the path or in a link's text before its final
// name, is followed unchecked, and so is everything in its own text.
//
// Answers 0 with `resolved` set to an absolute path without links, "." or
// "..". A missing final name (a new file, or a link to a missing file) still
// answers 0: `resolved` is then where the file would be created. Otherwise the
// errno: EACCES with `refusedLink` naming the link not followed; ELOOP (too
// many links); ENOENT or ENOTDIR for a folder on the way; what lstat,
// readlink or getcwd gave. `refusedLink` is emptied on every other answer.
//
// Between this answer and the caller's write another user may still plant a
// link at a missing final name: open the answer with O_NOFOLLOW, or rename
// onto it (a rename never follows the name it replaces).
int ResolveLinks(const std::string& path, std::string& resolved, std::string& refusedLink);

// Why `link` was not followed, in the users' language: one clause, no end
// punctuation, for the caller's sentence about the file it was writing.
std::string RefusedLinkText(const std::string& link);

// The sentence for a write to `path` that failed: `what` and the quoted path,
// then, where `refusedLink` names a link ResolveLinks did not follow, why.
std::string WriteFailureText(const std::string& what, const std::string& path, const std::string& refusedLink);

}  // namespace qjv::posix
