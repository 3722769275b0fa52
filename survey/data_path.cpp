/*
 * Checks and stores the folder a user gives for the data file. CheckDataFolder refuses control
 * bytes, trims blanks, makes a relative folder absolute against the working folder, appends the
 * data file name and refuses a lock-file clash, all without touching a file. ChooseDataFolder runs
 * that check, creates the data file when it is missing, and only then writes Caminho to the
 * configuration file. ControlByteProblem and PrintableText build the text a refusal shows.
 */
#include "survey/data_path.h"

#include <cstdio>

#include "posix/posix.h"
#include "survey/data_file.h"
#include "survey/file_create.h"
#include "survey/lock_file.h"

namespace survey {

bool IsControlByte(unsigned char byte) { return byte < 32 || byte == 127; }

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (!IsControlByte(byte)) {
      out += c;
      continue;
    }
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: {
        char hex[8];
        // "\x7f" needs five bytes with its NUL, so the eight-byte buffer always holds it.
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        out += hex;
      }
    }
  }
  return out;
}

std::string ControlByteProblem(std::string_view text, std::string_view refused, std::string_view askFor) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Only the first control byte is reported, with a position counted from 1: "a\tb" gives code 9
    // at position 2.
    if (IsControlByte(byte))
      return std::string(refused) + ": \"" + PrintableText(text) + "\" contém um caractere de controle (código " +
             std::to_string(byte) + ") na posição " + std::to_string(i + 1) + "; " + std::string(askFor) + ".";
  }
  return {};
}

int WorkingFolder(std::string& folder) {
  std::string cwd;
  if (const int err = qjv::posix::CurrentFolder(cwd); err != 0) return err;
  // The folder ends in '/' so the relative answer can be appended directly: "/home/u" becomes
  // "/home/u/".
  if (cwd.back() != '/') cwd += '/';
  folder = std::move(cwd);
  return 0;
}

DataFolderChoice CheckDataFolder(std::string_view answer) {
  // A refusal carries an empty dataPath and created false.
  const auto refused = [](std::string problem) { return DataFolderChoice{{}, std::move(problem), false}; };
  // The untrimmed answer is checked, so a control byte at either end is refused too.
  if (std::string problem = ControlByteProblem(answer, "Caminho recusado",
                                               "digite ou escolha uma pasta cujo nome não tenha caracteres de controle");
      !problem.empty())
    return refused(std::move(problem));
  std::string_view folder = TrimBlanks(answer);
  if (folder.empty())
    return refused("Caminho recusado: a resposta está vazia; digite a pasta do banco de dados, terminada com '/' "
                   "(Ex: /home/user01/Documentos/).");
  std::string absolute;
  if (folder.front() != '/') {
    // Stored as typed, a relative folder would name another file for each
    // folder a program is started in.
    if (const int err = WorkingFolder(absolute); err != 0) {
      return refused("Caminho recusado: \"" + std::string(folder) +
                     "\" não começa com '/' e a pasta de trabalho não pôde ser lida (" +
                     qjv::posix::ErrorText(err) + "); digite o caminho completo, começando com '/'.");
    }
    while (folder.starts_with("./")) folder.remove_prefix(2);
    absolute += folder;
    // The working folder's name is stored with the answer: it may hold no
    // control byte either.
    if (std::string problem =
            ControlByteProblem(absolute, "Caminho recusado", "digite o caminho completo, começando com '/'");
        !problem.empty())
      return refused(std::move(problem));
  } else {
    absolute = folder;
  }
  // No '/' is added here: the answer "/home/u/dados" gives "/home/u/dadosQJV_DB".
  std::string dataPath = absolute + kDataFileName;
  // The clash message is completed with the closing '.' that every problem ends with.
  if (std::string clash = LockClashProblem(dataPath, LockPath(dataPath)); !clash.empty())
    return refused(clash + ".");
  return DataFolderChoice{std::move(dataPath), {}, false};
}

DataFolderChoice ChooseDataFolder(std::string_view answer, CaminhoWrite write, const std::string& configPath) {
  DataFolderChoice choice = CheckDataFolder(answer);
  if (!choice.problem.empty()) return choice;
  // Read before DataFileProblem can create the file, so created tells whether this call made it.
  const bool existed = qjv::posix::EntryExists(choice.dataPath);
  // A data file that cannot be made there would stop the programs at the next
  // rating or start: the stored path stays.
  if (std::string problem = DataFileProblem(choice.dataPath); !problem.empty())
    return DataFolderChoice{{}, problem + ".", false};
  choice.created = !existed;
  // With IfConfigExists and no configuration file, the choice is still taken, but only the data
  // file has been made.
  if (write == CaminhoWrite::Always || qjv::posix::Exists(configPath))
    IniFile(configPath).WriteString(kSectionDatabase, kKeyCaminho, choice.dataPath);
  return choice;
}

}  // namespace survey
