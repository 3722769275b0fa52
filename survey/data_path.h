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

// Why the folder `folder` (as typed or chosen, ending in "/" as the prompts
// ask) cannot hold the data file; empty when it can. Refused: a folder text
// holding a control byte (NUL, CR, LF or any other below 32), which the
// configuration file cannot keep as typed, and a folder whose data file would
// be its own lock file.
std::string DataFolderProblem(std::string_view folder);

// `text` with every control byte shown as an escape ("\0", "\r", "\n", "\t",
// "\x1b"), so a message can show it.
std::string PrintableText(std::string_view text);

}  // namespace survey
