// Whole-file reads and crash-safe whole-file rewrites, shared by the data file,
// the operator file and the configuration file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace survey {

using ChunkSink = std::function<void(std::string_view)>;

// The readers accept only a regular file (or a link to one) and never block on
// what stands at the path (a FIFO, a device): anything else is an error naming it.
// Links are followed as qjv::posix::ResolveLinks allows, as for a write: the
// contents of these files decide where the programs write.

// Reads the whole file. Throws std::system_error naming the file on failure.
std::string ReadWholeFile(const std::string& path);

// Like ReadWholeFile, but a missing file (ENOENT) reads as empty.
std::string ReadWholeFileIfExists(const std::string& path);

// Replaces the contents of `path` with the concatenation of `parts` so that a
// crash at any moment leaves either the old or the new file whole: the data go
// to a temporary file in the same folder, are fsync'ed, and the temporary file
// is renamed over `path` (qjv::posix::Replacement). The original's mode (and,
// when allowed, owner) is kept; a new file gets 0666 less the umask. Symbolic
// links on the way are followed as qjv::posix::ResolveLinks allows (another
// user's link in a sticky folder writable by all is refused, naming it, and
// nothing is written), so a link stays and its target is replaced. The file
// replaced is the one checked: a name that no longer holds it when the new
// file is put in place refuses the write, and nothing is written.
// Where the folder refuses the temporary file or the rename (a user who may
// write the file but not the folder; a sticky folder and another user's file),
// the file is rewritten in place instead: its new size is reserved before the
// first byte changes, so a full disk leaves it untouched, but a kill during
// that write can tear it. The caller keeps its other writers away meanwhile.
// Throws std::system_error naming the file and the reason.
void RewriteFileAtomically(const std::string& path, std::string_view contents);
void RewriteFileAtomically(const std::string& path, std::string_view head, std::string_view rest);

// The same crash-safe rewrite with the new contents produced chunk by chunk:
// `produce` hands every chunk, in order, to `write`; it is called once, or a
// second time when the rename is refused and the file is rewritten in place,
// so it must give the same chunks again. An exception from `produce` leaves
// the original untouched.
void RewriteFileAtomicallyWith(const std::string& path,
                               const std::function<void(const std::function<void(std::string_view)>& write)>& produce);

// The same rewrite where the new contents follow from the old: `produce` gets
// `old`, which hands the contents of the file that was checked chunk by chunk
// (a missing file is an error naming it), never the name read again, and `write`. Used to put
// a line in front of a file that may be large.
using OldContents = std::function<void(const ChunkSink& onChunk)>;
void RewriteFileWithOld(const std::string& path,
                        const std::function<void(const OldContents& old, const ChunkSink& write)>& produce);

// Removes the hidden temporary copies of `path` (left in its folder by a
// rewrite) whose writer process no longer exists. Failures are ignored; a
// link not followed (as in the rewrite) removes nothing.
void RemoveOrphanedCopies(const std::string& path);

}  // namespace survey
