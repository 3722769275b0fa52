// Checks of the data-file folder a user types or chooses, shared by every
// prompt of both programs.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace survey {

// A data-file path that cannot be used (its lock file would be the data file
// itself); the message names both.
class DataPathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A control byte: below 32 (NUL, CR, LF, tab, ESC, ...) or DEL (127). The
// configuration file cannot keep the first as typed, and neither shows on a
// screen, so two answers that look the same would be two values.
bool IsControlByte(unsigned char byte);

// Why the answer `text` cannot be taken because of a control byte: one
// sentence beginning with `refused` (what was refused, e.g. "Caminho
// recusado"), naming the answer, the byte's code and its position, and ending
// with `askFor` (what to type instead). Empty when `text` holds none. Every
// folder and operator answer of both programs goes through this one check.
std::string ControlByteProblem(std::string_view text, std::string_view refused, std::string_view askFor);

// Why the folder `folder` (as typed or chosen, ending in "/" as the prompts
// ask) cannot hold the data file; empty when it can. Refused: an empty answer
// (the data file would be a path relative to whichever folder each program
// runs in), a folder text holding a control byte, and a folder whose data file
// would be its own lock file.
std::string DataFolderProblem(std::string_view folder);

// `text` with every control byte shown as an escape ("\0", "\r", "\n", "\t",
// "\x1b", "\x7f"), so a message can show it.
std::string PrintableText(std::string_view text);

}  // namespace survey
