#include "survey/data_path.h"

#include <cstdio>

#include "survey/data_file.h"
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
    if (IsControlByte(byte))
      return std::string(refused) + ": \"" + PrintableText(text) + "\" contém um caractere de controle (código " +
             std::to_string(byte) + ") na posição " + std::to_string(i + 1) + "; " + std::string(askFor) + ".";
  }
  return {};
}

std::string DataFolderProblem(std::string_view folder) {
  if (folder.empty())
    return "Caminho recusado: a resposta está vazia; digite a pasta do banco de dados, terminada com '/' "
           "(Ex: /home/user01/Documentos/).";
  if (std::string problem = ControlByteProblem(folder, "Caminho recusado",
                                               "digite ou escolha uma pasta cujo nome não tenha caracteres de controle");
      !problem.empty())
    return problem;
  const std::string dataPath = std::string(folder) + kDataFileName;
  return LockClashProblem(dataPath, LockPath(dataPath));
}

}  // namespace survey
