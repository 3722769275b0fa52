/*
 * Parses configuration text into an ordered list of sections, each holding key lines and verbatim
 * lines, and prints that list back unchanged apart from edits. Parse runs once per object, on the
 * file's contents or on given text. Find is the single lookup that ReadString, ValueExists and
 * WriteString share. WriteString edits the list and then rewrites the whole file from Text(), so
 * comments and stray lines survive every write. The create functions build the default file
 * through one WriteString per key, so each key costs a full rewrite.
 */
#include "survey/ini_file.h"

#include "posix/posix.h"
#include "survey/atomic_file.h"
#include "survey/data_file.h"

namespace survey {

// Example: "\t Caminho \r" gives "Caminho"; text made only of blanks gives an empty view.
std::string_view TrimBlanks(std::string_view s) {
  // Blanks in the classic sense: every byte up to and including the space.
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only A to Z are folded, so "Database" matches "DATABASE", but the bytes of a non-ASCII name must
// match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) { Parse(ReadWholeFileIfExists(path_)); }

IniFile::IniFile(std::string path, std::string_view text) : path_(std::move(path)) { Parse(text); }

void IniFile::Parse(std::string_view text) {
  // This headerless first section always exists, so sections_.back() is valid for the first line;
  // lookups skip it because header is false.
  sections_.push_back(Section{std::string(), false, {}});
  ForEachLine(text, [this](std::string_view raw) {
    const std::string_view line = TrimBlanks(raw);
    if (line.empty()) return;
    Section& current = sections_.back();
    if (line.front() == ';') {
      current.lines.push_back(Line{Line::Verbatim, {}, std::string(line)});
    } else if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections_.push_back(Section{std::string(line.substr(1, line.size() - 2)), true, {}});
    } else if (const auto eq = line.find('='); current.header && eq != std::string_view::npos) {
      current.lines.push_back(
          Line{Line::Key, std::string(TrimBlanks(line.substr(0, eq))), std::string(TrimBlanks(line.substr(eq + 1)))});
    } else {
      current.lines.push_back(Line{Line::Verbatim, {}, std::string(line)});
    }
  });
}

// Every section with a matching name is searched in file order; the first matching key wins, so
// later duplicates are never read or changed.
const IniFile::Line* IniFile::Find(std::string_view section, std::string_view key) const {
  for (const Section& s : sections_) {
    if (!s.header || !SameName(s.name, section)) continue;
    for (const Line& l : s.lines)
      if (l.kind == Line::Key && SameName(l.key, key)) return &l;
  }
  return nullptr;
}

bool IniFile::SectionExists(std::string_view section) const {
  for (const Section& s : sections_)
    if (s.header && SameName(s.name, section)) return true;
  return false;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return Find(section, key) != nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
  const Line* l = Find(section, key);
  return l ? l->value : std::string(defaultValue);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // A line break inside a value would split it into lines of their own, which
  // the next read would take as other keys or sections: keep it on one line.
  std::string v = WithoutLineBreaks(value);
  // The const_cast only undoes Find's const; the line lives in sections_, which this method may
  // change.
  if (Line* l = const_cast<Line*>(Find(section, key))) {
    l->value = std::move(v);
  } else {
    Section* target = nullptr;
    for (Section& s : sections_)
      if (s.header && SameName(s.name, section)) {
        target = &s;
        break;
      }
    // target is taken after push_back, so a reallocation of sections_ cannot leave it dangling.
    if (!target) {
      sections_.push_back(Section{std::string(section), true, {}});
      target = &sections_.back();
    }
    target->lines.push_back(Line{Line::Key, std::string(key), std::move(v)});
  }
  RewriteFileAtomically(path_, Text());
}

std::string IniFile::Text() const {
  std::string out;
  bool firstSection = true;
  for (const Section& s : sections_) {
    if (s.header) {
      // firstSection counts only header sections, so the first header never gets a blank line
      // before it, even after headerless lines.
      if (!firstSection) out += '\n';
      firstSection = false;
      out += '[';
      out += s.name;
      out += "]\n";
    }
    for (const Line& l : s.lines) {
      if (l.kind == Line::Key) {
        out += l.key;
        out += '=';
      }
      out += l.value;
      out += '\n';
    }
  }
  return out;
}

bool ReadSwitch(const IniFile& ini, std::string_view section, std::string_view key) {
  const std::string v = ini.ReadString(section, key, "");
  // "1" and "10" are on; "0" and "yes" are off.
  return !v.empty() && v.front() == '1';
}

std::string DesktopIniText(std::string_view diretorioApp) {
  return "[DATABASE]\nCaminho=" + std::string(diretorioApp) + kDataFileName +
         "\n\n[MENUS]\nAnima=1\nMessag=1\nScroll=0\n\n[IDENTIFY]\nOPERA=" + kNaoInformado + "\n";
}

std::string ConsoleIniText() {
  return std::string("[DATABASE]\nCaminho=") + kNaoInformado + "\n\n[IDENTIFY]\nOPERA=" + kNaoInformado + "\n";
}

bool CreateDesktopIni(std::string_view diretorioApp, const std::string& path) {
  // The check comes first so an existing file is never touched; each key is then written in the
  // order DesktopIniText lists it, so the result matches that text.
  if (qjv::posix::Exists(path)) return false;
  IniFile ini(path);
  ini.WriteString(kSectionDatabase, kKeyCaminho, std::string(diretorioApp) + kDataFileName);
  ini.WriteString(kSectionMenus, kKeyAnima, "1");
  ini.WriteString(kSectionMenus, kKeyMessag, "1");
  ini.WriteString(kSectionMenus, kKeyScroll, "0");
  ini.WriteString(kSectionIdentify, kKeyOpera, kNaoInformado);
  return true;
}

bool CreateConsoleIni(const std::string& path) {
  if (qjv::posix::Exists(path)) return false;
  IniFile ini(path);
  ini.WriteString(kSectionDatabase, kKeyCaminho, kNaoInformado);
  ini.WriteString(kSectionIdentify, kKeyOpera, kNaoInformado);
  return true;
}

}  // namespace survey
