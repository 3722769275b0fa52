// Checks of the data-file folder a user types or chooses, and the one folder
// choice every prompt of both programs goes through.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "survey/ini_file.h"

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

// The process's working folder, ending in "/", into `folder`; 0, or the errno
// of why it cannot be read (`folder` then untouched).
int WorkingFolder(std::string& folder);

// A folder answer taken, or why not.
struct DataFolderChoice {
  // The data-file path the answer stands for: the folder, absolute, followed
  // by "QJV_DB". Empty when refused.
  std::string dataPath;
  // Why the answer is refused: one sentence naming the answer or the file,
  // ending in "."; empty when taken.
  std::string problem;
  // ChooseDataFolder only: no data file was there, an empty one was made.
  bool created = false;
};

// The folder `answer` (as typed or chosen, ending in "/" as the prompts ask;
// "QJV_DB" is appended as it stands) checked, without touching any file:
// - a control byte anywhere is refused;
// - blanks at both ends are dropped (TrimBlanks: the configuration file reads
//   Caminho back without them); nothing left is an empty answer, refused (the
//   data file would lie in whichever folder each program runs in);
// - a relative folder is made absolute against the working folder of this
//   moment (a leading "./" dropped), as the system would open it now; refused
//   when that folder cannot be read or its name holds a control byte;
// - a data file that would be its own lock file is refused.
DataFolderChoice CheckDataFolder(std::string_view answer);

// Whether a folder choice writes Caminho when the configuration file is missing.
enum class CaminhoWrite {
  Always,          // the desktop: the configuration file is made with that one key
  IfConfigExists,  // the console: without a configuration file only the data file is made
};

// The one folder choice of both programs (the console's first run and -b, the
// desktop's "Save Data-Base"): CheckDataFolder, then the data file made when
// missing (a refusal names it and the reason, DataFileProblem), then Caminho
// in `configPath` := the data-file path, as `write` says. A refused answer
// changes no file. Throws std::system_error naming the configuration file when
// it cannot be written.
DataFolderChoice ChooseDataFolder(std::string_view answer, CaminhoWrite write,
                                  const std::string& configPath = kConfigPath);

// `text` with every control byte shown as an escape ("\0", "\r", "\n", "\t",
// "\x1b", "\x7f"), so a message can show it.
std::string PrintableText(std::string_view text);

}  // namespace survey
