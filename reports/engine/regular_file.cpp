/*
 * Reads input files and judges output names through file descriptors, so a FIFO or a device given
 * as a name neither stalls the program nor gets written. RegularFile opens without blocking and
 * judges the type with fstat on the same descriptor; ReadRegularFile then calls CheckSize before
 * Read. CheckWriteTarget resolves a name through qjv::posix::OpenChecked, and ReplacedFile keeps
 * that result, writes a temporary file in Begin and puts it in place in Commit. Every failure
 * becomes a ReportError naming the file, with SystemErrorText giving the reason.
 */
#include "regular_file.h"

#include "posix/resolve_links.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rpt {

QString SystemErrorText(int error) {
  // the engine's own words for what a user meets most when naming a file; the
  // system's shared texts for the rest
  switch (error) {
    case ENOENT: return QStringLiteral("o arquivo não existe");
    case ENOTDIR: return QStringLiteral("uma parte do caminho não é uma pasta");
    // Both errors get the same text, since a user cannot act on the difference.
    case EACCES:
    case EPERM: return QStringLiteral("sem permissão de acesso");
    case ELOOP: return QStringLiteral("há links demais no caminho");
    case ENAMETOOLONG: return QStringLiteral("o nome é longo demais");
    case ENOSPC: return QStringLiteral("o disco está cheio");
    case EROFS: return QStringLiteral("o disco só permite leitura");
    case EIO: return QStringLiteral("erro de leitura no disco");
    // Any errno without its own wording falls back to the text from the posix library.
    default: return QString::fromStdString(qjv::posix::ErrorText(error));
  }
}

RegularFile::RegularFile(const QString& fileName, const QString& what) : fileName_(fileName), what_(what) {
  const QByteArray path = fileName.toLocal8Bit();
  // without O_NONBLOCK, opening a FIFO waits for a writer that may never come
  fd_.reset(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd_.valid()) Fail(errno);
  struct stat st {};
  // fstat on the descriptor judges the file actually held, not whatever the name points to a
  // moment later.
  if (::fstat(fd_.get(), &st) != 0) Fail(errno);
  // A folder can be opened read-only, so it passes the open above and is refused here with
  // EISDIR's wording.
  if (S_ISDIR(st.st_mode)) Fail(EISDIR);
  if (!S_ISREG(st.st_mode))
    throw ReportError(QStringLiteral("Não foi possível ler %1 \"%2\": não é um arquivo comum").arg(what_, fileName_));
  // Recorded once at open; ReadRegularFile reads exactly this many bytes.
  size_ = st.st_size;
}

void RegularFile::Fail(int error) const {
  throw ReportError(QStringLiteral("Não foi possível ler %1 \"%2\": %3").arg(what_, fileName_, SystemErrorText(error)));
}

// The limit is inclusive: with maxBytes 1000, a 1000-byte file passes and a 1001-byte one throws,
// both numbers written with Brazilian digit grouping ("1.001").
void RegularFile::CheckSize(qint64 maxBytes) const {
  if (size_ <= maxBytes) return;
  const QLocale pt(QLocale::Portuguese, QLocale::Brazil);
  throw ReportError(QStringLiteral("Não foi possível ler %1 \"%2\": o arquivo tem %3 bytes, mais que o limite de %4")
                        .arg(what_, fileName_, pt.toString(size_), pt.toString(maxBytes)));
}

// Grows `out` by `count` first and truncates afterwards: with 10 bytes already in `out`, count 100
// and a file that yields 60 bytes and then end of file, `out` grows to 110 and ends at 70.
void RegularFile::Read(QByteArray& out, qint64 count) {
  const qsizetype start = out.size();
  out.resize(start + count);
  qint64 done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd_.get(), out.data() + start + done, size_t(count - done));
    // A read interrupted by a signal is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(errno);
    if (n == 0) break;
    done += n;
  }
  out.truncate(start + done);
}

namespace {

ReportError WriteRefused(const QString& what, const QString& fileName, const QString& reason) {
  return ReportError(QStringLiteral("Não foi possível gravar %1 \"%2\": %3").arg(what, fileName, reason));
}

QString LinkRefusedText(const std::string& link) { return QString::fromLocal8Bit(qjv::posix::RefusedLinkText(link)); }

}  // namespace

qjv::posix::CheckedFile CheckWriteTarget(const QString& fileName, const QString& what) {
  // Checked before any system call, so a blank field never reaches OpenChecked.
  if (fileName.isEmpty()) throw WriteRefused(what, fileName, QStringLiteral("o nome está vazio"));  // a field left blank
  const std::string path = fileName.toLocal8Bit().toStdString();
  const auto notRegular = [&](mode_t mode) {
    return WriteRefused(what, fileName, S_ISDIR(mode) ? SystemErrorText(EISDIR) : QStringLiteral("não é um arquivo comum"));
  };
  // OpenChecked holds a FIFO or a device by a bare reference without opening
  // it (opening a device may act on it, opening a FIFO wakes its writer)
  std::string refused;
  qjv::posix::CheckedFile checked;
  const int err = qjv::posix::OpenChecked(path, checked, refused);
  // A link refused by the rule is reported ahead of any error code, whatever `err` holds.
  if (!refused.empty()) throw WriteRefused(what, fileName, LinkRefusedText(refused));
  // a missing final name answers 0 (a new file): ENOENT is a folder on the way
  if (err != 0) throw WriteRefused(what, fileName, err == ENOENT ? QStringLiteral("a pasta não existe") : SystemErrorText(err));
  // A folder gets EISDIR's text; a FIFO, a device or a socket gets the "not a regular file"
  // message.
  if (checked.exists() && !checked.regular()) throw notRegular(checked.st.st_mode);
  return checked;
}

// The likely reason is read from the folder now, in this order: missing, not writable, otherwise a
// write failure that may be a full disk.
ReportError WriteFailed(const QString& fileName, const QString& written, const QString& what) {
  const QFileInfo folder(QFileInfo(written).absolutePath());
  const QString reason = !folder.isDir()       ? QStringLiteral("a pasta não existe")
                         : !folder.isWritable() ? QStringLiteral("sem permissão de gravação na pasta")
                                                : QStringLiteral("falha na gravação (o disco pode estar cheio)");
  return WriteRefused(what, fileName, reason);
}

ReplacedFile::ReplacedFile(const QString& fileName, const QString& what)
    : fileName_(fileName), what_(what), checked_(CheckWriteTarget(fileName, what)) {}

int ReplacedFile::Begin() {
  // The fd() guard makes Begin repeatable: a second call answers the same descriptor without
  // making another temporary file.
  if (replacement_.fd() < 0 && replacement_.Begin(checked_) != 0) throw Failed();
  return replacement_.fd();
}

QString ReplacedFile::DescriptorPath() const { return QString::fromStdString(replacement_.DescriptorPath()); }

void ReplacedFile::Commit() {
  std::string refused;
  const int err = replacement_.Commit(refused);
  if (err == 0) return;
  // the name was given to something else since the check: nothing was put there
  if (!refused.empty()) throw WriteRefused(what_, fileName_, LinkRefusedText(refused));
  // ESTALE gets its own wording rather than WriteFailed's guesses from the folder.
  if (err == ESTALE) throw WriteRefused(what_, fileName_, SystemErrorText(err));
  throw Failed();
}

ReportError ReplacedFile::Failed() const { return WriteFailed(fileName_, QString::fromLocal8Bit(checked_.resolved), what_); }

QByteArray ReadRegularFile(const QString& fileName, const QString& what, qint64 maxBytes) {
  RegularFile file(fileName, what);
  // The size is judged before any read, so a file over the limit allocates nothing.
  file.CheckSize(maxBytes);
  QByteArray bytes;
  file.Read(bytes, file.Size());  // what a writer adds meanwhile is not read
  return bytes;
}

QString ReplaceQuestion(const QString& name, const QString& replaced) {
  // The name made absolute and cleaned, but without following links: equal to `replaced` means no
  // link leads elsewhere, so the plain question names only the file.
  if (replaced == QDir::cleanPath(QFileInfo(name).absoluteFilePath()))
    return QStringLiteral("O arquivo \"%1\" já existe. Deseja substituí-lo?").arg(name);
  // `replaced` goes in the first placeholder, so the question names the file really overwritten
  // first, then the name that leads to it.
  return QStringLiteral("O arquivo \"%1\" já existe (o nome \"%2\" leva a ele por link simbólico). Deseja substituí-lo?")
      .arg(replaced, name);
}

}  // namespace rpt
