// The operator file "/etc/Operador": one operator id per line, newest first,
// plain text, every line ended by LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

}  // namespace survey
