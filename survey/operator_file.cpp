#include "survey/operator_file.h"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "posix/posix.h"
#include "posix/resolve_links.h"
#include "survey/atomic_file.h"
#include "survey/data_file.h"
#include "survey/data_path.h"
#include "survey/ini_file.h"

namespace survey {

namespace {

// Refuses, before anything is written, a file whose rewrite would be refused:
// a link not followed, a missing folder on the way. The same sentence as the
// rewrite's own.
void CheckRewritable(const std::string& path) {
  std::string target, refused;
  if (const int err = qjv::posix::ResolveLinks(path, target, refused); err != 0)
    throw std::system_error(err, qjv::posix::ErrorCategory(),
                            qjv::posix::WriteFailureText("Não foi possível gravar o arquivo", path, refused));
}

// Whether an entry is at `path` that is not a link to a missing file (one that
// cannot be looked through, such as a link not followed, counts).
bool EntryPresent(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Case mapping for UTF-8 text, independent of the program's own locale.
locale_t Utf8Locale() {
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Decodes one UTF-8 character at s[i], advancing i; a malformed byte comes back
// as a value above the Unicode range, so it only ever equals itself.
char32_t NextChar(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  int len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2) {
    len = 2, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
  }
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0x110000 + b0;
  }
  for (int k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0x110000 + b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

char32_t Fold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  if (c > 0x10FFFF) return c;
  const locale_t loc = Utf8Locale();
  return loc ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), loc)) : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (Fold(NextChar(a, i)) != Fold(NextChar(b, j))) return false;
  return i == a.size() && j == b.size();
}

}  // namespace

std::string OperatorProblem(std::string_view id) {
  return ControlByteProblem(id, "Operador/Caixa recusado",
                            "digite um Operador/Caixa sem caracteres de controle");
}

OperatorAnswer CheckOperator(std::string_view answer) {
  if (std::string problem = OperatorProblem(answer); !problem.empty()) return {{}, std::move(problem)};
  return {std::string(TrimBlanks(answer)), {}};
}

std::vector<std::string> ReadOperatorLines(const std::string& path) { return SplitLines(ReadWholeFile(path)); }

bool OperatorListed(const std::vector<std::string>& lines, std::string_view id) {
  for (const std::string& line : lines)
    if (SameIgnoringCase(line, id)) return true;
  return false;
}

std::string DesktopOperatorLine(std::string_view id) {
  const std::string plain = WithoutLineBreaks(id);
  if (plain.find_first_of(",\"") == std::string::npos) return plain;
  std::string quoted = "\"";
  for (char c : plain) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string ConsoleOperatorLine(std::string_view id) { return std::string(id); }

void PrependOperatorLine(const std::string& line, const std::string& path) {
  const std::string old = NormalizeLineEnds(ReadWholeFile(path));
  RewriteFileAtomically(path, line + "\n", old);
}

bool AddOperatorIfMissing(std::string_view id, const std::string& renderedLine, const std::string& path) {
  const std::string old = ReadWholeFile(path);
  if (OperatorListed(SplitLines(old), id)) return false;
  RewriteFileAtomically(path, renderedLine + "\n", NormalizeLineEnds(old));
  return true;
}

void SaveOperator(std::string_view id, const std::string& renderedLine, const std::string& path,
                  const std::string& configPath) {
  const std::string old = ReadWholeFile(path);
  const bool addLine = !OperatorListed(SplitLines(old), id);
  std::optional<IniFile> config;
  if (EntryPresent(configPath)) config.emplace(configPath);
  if (addLine) CheckRewritable(path);
  if (config) CheckRewritable(configPath);

  if (addLine) RewriteFileAtomically(path, renderedLine + "\n", NormalizeLineEnds(old));
  if (!config) return;
  try {
    config->WriteString(kSectionIdentify, kKeyOpera, id);
  } catch (...) {
    // The operator file would list an operator the configuration never took.
    if (addLine) {
      try {
        RewriteFileAtomically(path, old);
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace survey
