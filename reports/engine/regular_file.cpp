#include "regular_file.h"

#include "posix/resolve_links.h"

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
    case EACCES:
    case EPERM: return QStringLiteral("sem permissão de acesso");
    case ELOOP: return QStringLiteral("há links demais no caminho");
    case ENAMETOOLONG: return QStringLiteral("o nome é longo demais");
    case ENOSPC: return QStringLiteral("o disco está cheio");
    case EROFS: return QStringLiteral("o disco só permite leitura");
    case EIO: return QStringLiteral("erro de leitura no disco");
    default: return QString::fromStdString(qjv::posix::ErrorText(error));
  }
}

RegularFile::RegularFile(const QString& fileName, const QString& what) : fileName_(fileName), what_(what) {
  const QByteArray path = fileName.toLocal8Bit();
  // without O_NONBLOCK, opening a FIFO waits for a writer that may never come
  fd_.reset(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd_.valid()) Fail(errno);
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) Fail(errno);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR);
  if (!S_ISREG(st.st_mode))
    throw ReportError(QStringLiteral("Não foi possível ler %1 \"%2\": não é um arquivo comum").arg(what_, fileName_));
  size_ = st.st_size;
}

void RegularFile::Fail(int error) const {
  throw ReportError(QStringLiteral("Não foi possível ler %1 \"%2\": %3").arg(what_, fileName_, SystemErrorText(error)));
}

void RegularFile::CheckSize(qint64 maxBytes) const {
  if (size_ <= maxBytes) return;
  const QLocale pt(QLocale::Portuguese, QLocale::Brazil);
  throw ReportError(QStringLiteral("Não foi possível ler %1 \"%2\": o arquivo tem %3 bytes, mais que o limite de %4")
                        .arg(what_, fileName_, pt.toString(size_), pt.toString(maxBytes)));
}

void RegularFile::Read(QByteArray& out, qint64 count) {
  const qsizetype start = out.size();
  out.resize(start + count);
  qint64 done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd_.get(), out.data() + start + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(errno);
    if (n == 0) break;
    done += n;
  }
  out.truncate(start + done);
}

QString CheckWriteTarget(const QString& fileName, const QString& what) {
  const auto refuse = [&](const QString& reason) {
    return ReportError(QStringLiteral("Não foi possível gravar %1 \"%2\": %3").arg(what, fileName, reason));
  };
  if (fileName.isEmpty()) throw refuse(QStringLiteral("o nome está vazio"));  // a field left blank
  std::string target, refused;
  const int err = qjv::posix::ResolveLinks(fileName.toLocal8Bit().toStdString(), target, refused);
  if (!refused.empty()) throw refuse(QString::fromLocal8Bit(qjv::posix::RefusedLinkText(refused)));
  // a missing final name answers 0 (a new file): ENOENT is a folder on the way
  if (err != 0) throw refuse(err == ENOENT ? QStringLiteral("a pasta não existe") : SystemErrorText(err));
  struct stat st {};
  const QString resolved = QString::fromLocal8Bit(target);
  if (::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return resolved;  // new, or a file
  throw refuse(S_ISDIR(st.st_mode) ? SystemErrorText(EISDIR) : QStringLiteral("não é um arquivo comum"));
}

ReportError WriteFailed(const QString& fileName, const QString& written, const QString& what) {
  const QFileInfo folder(QFileInfo(written).absolutePath());
  const QString reason = !folder.isDir()       ? QStringLiteral("a pasta não existe")
                         : !folder.isWritable() ? QStringLiteral("sem permissão de gravação na pasta")
                                                : QStringLiteral("falha na gravação (o disco pode estar cheio)");
  return ReportError(QStringLiteral("Não foi possível gravar %1 \"%2\": %3").arg(what, fileName, reason));
}

QByteArray ReadRegularFile(const QString& fileName, const QString& what, qint64 maxBytes) {
  RegularFile file(fileName, what);
  file.CheckSize(maxBytes);
  QByteArray bytes;
  file.Read(bytes, file.Size());  // what a writer adds meanwhile is not read
  return bytes;
}

}  // namespace rpt
