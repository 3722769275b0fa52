#include "survey/data_path.h"

#include <cstdio>

#include "survey/data_file.h"
#include "survey/lock_file.h"

namespace survey {

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32) {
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

std::string DataFolderProblem(std::string_view folder) {
  for (std::size_t i = 0; i < folder.size(); ++i) {
    const auto byte = static_cast<unsigned char>(folder[i]);
    if (byte < 32)
      return "Caminho recusado: \"" + PrintableText(folder) + "\" contém um caractere de controle (código " +
             std::to_string(byte) + ") na posição " + std::to_string(i + 1) +
             "; digite ou escolha uma pasta cujo nome não tenha caracteres de controle.";
  }
  const std::string dataPath = std::string(folder) + kDataFileName;
  return LockClashProblem(dataPath, LockPath(dataPath));
}

}  // namespace survey
