// Whole reads of the engine's input files (templates, pictures, saved reports)
// that never block and never read more than the caller allows: a FIFO or a
// device given where a file belongs is refused at once, by name.
#pragma once

#include "report_template.h"

#include "posix/checked_file.h"
#include "posix/posix.h"

#include <QByteArray>
#include <QString>

namespace rpt {

// An open regular file, opened without blocking; nothing read yet.
class RegularFile {
 public:
  // `what` names the kind of file in messages ("o modelo de relatório").
  // Throws ReportError naming the file when it cannot be opened or is not a regular file.
  RegularFile(const QString& fileName, const QString& what);
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  qint64 Size() const { return size_; }  // as the file system gives it when opened
  // Fails (ReportError naming the file) when the file is larger than `maxBytes`.
  void CheckSize(qint64 maxBytes) const;
  // Appends up to `count` bytes from the current place to `out`; fewer only at the end of the file.
  void Read(QByteArray& out, qint64 count);

 private:
  [[noreturn]] void Fail(int error) const;

  QString fileName_;
  QString what_;
  qjv::posix::UniqueFd fd_;
  qint64 size_ = 0;
};

// The whole file, at most `maxBytes` long. Throws ReportError naming the file.
QByteArray ReadRegularFile(const QString& fileName, const QString& what, qint64 maxBytes);

// Before a file is written: refuses (ReportError naming the file) a name that
// is a FIFO, a device or a folder, which would block the writer or be replaced,
// and a symbolic link on the way that the kernel's protected-links rule would
// not let this user follow (another user's link in a sticky folder writable
// by all, such as /tmp), whatever the machine's setting; so are a blank name
// and one whose folder cannot be looked up (missing, not a folder, too many
// links), with the reason. Answers the file checked (qjv::posix::OpenChecked):
// the folder the name's links lead to and the file found there, held by
// descriptors, so a write reaches that file whatever the name holds later.
// Nothing is created; a device or a FIFO is not opened.
qjv::posix::CheckedFile CheckWriteTarget(const QString& fileName, const QString& what);

// A write of `fileName` that failed, `written` being the file CheckWriteTarget
// found for it (its `resolved`): names the file and the likely reason, read
// from the folder the write went to (missing, not writable, else a full disk).
ReportError WriteFailed(const QString& fileName, const QString& written, const QString& what);

// A file written whole in place of `fileName`: checked by CheckWriteTarget
// when made, then written into a temporary file beside the file checked
// (qjv::posix::Replacement) and put in its place by Commit, only while the
// name still holds the file checked. Until then the name is neither created
// nor opened for writing; dropped uncommitted, it leaves the name as it was.
class ReplacedFile {
 public:
  // `what` names the kind of file in messages ("o PDF"). Throws CheckWriteTarget's refusals.
  ReplacedFile(const QString& fileName, const QString& what);
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // Makes the temporary file, with the replaced file's owner and mode, and
  // answers its descriptor. Throws WriteFailed's error.
  int Begin();
  // "/proc/self/fd/N" of the temporary file, for writers that take a name.
  QString DescriptorPath() const;
  // Throws ReportError: the name changed since the check (now a link the rule
  // refuses, or another file), or WriteFailed's error; nothing is put in place then.
  void Commit();
  // WriteFailed's error for this file.
  ReportError Failed() const;

 private:
  QString fileName_;
  QString what_;
  qjv::posix::CheckedFile checked_;
  qjv::posix::Replacement replacement_;
};

// The reason for a failed system call, in the user's words.
QString SystemErrorText(int error);

// The question before `name` is written over the file `replaced` (absolute,
// its links followed): it names the file really replaced, the one a link leads to.
QString ReplaceQuestion(const QString& name, const QString& replaced);

}  // namespace rpt
