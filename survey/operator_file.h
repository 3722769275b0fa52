// The operator file "/etc/Operador": one operator id per line, newest first,
// plain text, every line ended by LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "survey/ini_file.h"

namespace survey {

inline constexpr const char* kOperatorPath = "/etc/Operador";

// The file's lines exactly as stored (lines end at LF, CR or CR LF; a last line
// without an end counts). Throws std::system_error naming the file when it is
// missing or unreadable.
std::vector<std::string> ReadOperatorLines(const std::string& path = kOperatorPath);

// Whether `id` equals one of `lines` as a whole line, without regard to letter
// case (ASCII and the accented letters of UTF-8 text alike).
bool OperatorListed(const std::vector<std::string>& lines, std::string_view id);

// Why `id`, as typed at a console prompt or in the desktop's operator box,
// cannot be saved as the operator; empty when it can (an empty id can). Refused:
// an id holding a control byte (see IsControlByte): the operator file would
// keep one story of it ("ab\rcd") and the configuration file another ("abcd").
std::string OperatorProblem(std::string_view id);

// An operator answer as every operator save takes it (-r, the console's first
// run, the desktop's "Salvar").
struct OperatorAnswer {
  // The id to save: the answer without the blanks at its ends (TrimBlanks),
  // as the configuration file gives OPERA back. Empty when refused.
  std::string id;
  // OperatorProblem of the answer as typed; empty when taken.
  std::string problem;
};
OperatorAnswer CheckOperator(std::string_view answer);

// How each program renders the line it adds for `id`.
// Desktop: CR and LF dropped; an id holding "," or a double quote becomes a
// quoted field with its double quotes doubled; otherwise as typed.
std::string DesktopOperatorLine(std::string_view id);
// Console: exactly as typed.
std::string ConsoleOperatorLine(std::string_view id);

// Inserts `line` as the new first line; the old lines follow unchanged, each
// ended by LF; the file is rewritten atomically. Throws std::system_error
// naming the file when it is missing, unreadable or cannot be written.
void PrependOperatorLine(const std::string& line, const std::string& path = kOperatorPath);

// The operator save's file step: when `id` is not listed, adds `renderedLine`
// as the first line and answers true; when listed, writes nothing (false).
// Throws as ReadOperatorLines / PrependOperatorLine.
bool AddOperatorIfMissing(std::string_view id, const std::string& renderedLine,
                          const std::string& path = kOperatorPath);

// The console's operator save (-r and the first-run prompt), both files or
// neither: `id` added to the operator file at `path` as `renderedLine` when not
// listed, then written as OPERA into the configuration file at `configPath`
// when one is there (a link to a missing file counts as none). Both files are
// read, and each file to be written is checked (a link the rewrite would not
// follow is refused), before the first write; when the configuration's write
// still fails, the operator file gets its old text back. Throws
// std::system_error naming the file at fault.
void SaveOperator(std::string_view id, const std::string& renderedLine, const std::string& path = kOperatorPath,
                  const std::string& configPath = kConfigPath);

}  // namespace survey
