// The configuration file "/etc/QJV.ini" and its small INI class.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace survey {

inline constexpr const char* kConfigPath = "/etc/QJV.ini";
inline constexpr const char* kNaoInformado = "Não Informado";

// Section and key names both programs use.
inline constexpr const char* kSectionDatabase = "DATABASE";
inline constexpr const char* kKeyCaminho = "Caminho";
inline constexpr const char* kKeyChave = "Chave";
inline constexpr const char* kSectionMenus = "MENUS";
inline constexpr const char* kKeyAnima = "Anima";
inline constexpr const char* kKeyMessag = "Messag";
inline constexpr const char* kKeyScroll = "Scroll";
inline constexpr const char* kSectionIdentify = "IDENTIFY";
inline constexpr const char* kKeyOpera = "OPERA";

// `text` without the blanks at its ends: every byte up to and including the
// space, as the configuration object trims each line, name and value it reads.
// An answer that is stored is cut the same way first, so that what is stored
// is what every later read gives back.
std::string_view TrimBlanks(std::string_view text);

// One configuration object: the whole file is read when it is made, and every
// WriteString rewrites the whole file from this copy (nothing is cached across
// objects; make one per action).
//
// Reading: lines end at LF, CR or CR LF; each line is trimmed; empty lines are
// skipped; a line starting with ";" is a comment, kept through rewrites; a line
// "[name]" opens a section; any other line in a section is split at its first
// "=" into key and value, each trimmed. Names match without regard to ASCII
// letter case; values come back exactly as stored. Lines that are neither
// (before the first section, or without "=") are kept through rewrites but
// are no keys.
// Writing: a key is replaced where it stands, a new key goes at the end of its
// section, a new section at the end of the file; sections are separated by one
// empty line, none after the last; LF line ends; the rewrite is atomic.
class IniFile {
 public:
  // Reads `path`; a missing file is an empty configuration. Throws
  // std::system_error naming the file when it exists but cannot be read.
  explicit IniFile(std::string path);
  // A configuration object on `path` made from `text` instead of the file's
  // contents (for text already at hand); writes still go to `path`.
  IniFile(std::string path, std::string_view text);

  const std::string& path() const { return path_; }

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // The stored value, or `defaultValue` when the section or key is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue = {}) const;

  // Sets the value and rewrites the whole file (creating it when missing).
  // Throws std::system_error naming the file on failure.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  // The file's text as the next write would produce it.
  std::string Text() const;

 private:
  struct Line {
    enum Kind { Key, Verbatim } kind;
    std::string key;    // Key lines
    std::string value;  // Key lines: the value; Verbatim: the whole trimmed line
  };
  struct Section {
    std::string name;   // as written between the brackets; empty for the lines before any section
    bool header;        // false only for the lines before the first section
    std::vector<Line> lines;
  };

  void Parse(std::string_view text);
  const Line* Find(std::string_view section, std::string_view key) const;

  std::string path_;
  std::vector<Section> sections_;
};

// A switch: on when the value's first character is "1"; any other value, an
// empty one, or a missing key or section is off.
bool ReadSwitch(const IniFile& ini, std::string_view section, std::string_view key);

// The file exactly as each program creates it: the desktop program's ten lines
// (with `diretorioApp`, ending in "/", followed by "QJV_DB" as the data-file
// path) and the console program's five lines.
std::string DesktopIniText(std::string_view diretorioApp);
std::string ConsoleIniText();

// When no file exists at `path`, writes the program's default keys in their
// order (producing exactly the text above) and answers true; an existing file
// is left alone (false). Throws std::system_error naming the file when it
// cannot be written. The one-second wait after creation is the caller's.
bool CreateDesktopIni(std::string_view diretorioApp, const std::string& path = kConfigPath);
bool CreateConsoleIni(const std::string& path = kConfigPath);

}  // namespace survey
