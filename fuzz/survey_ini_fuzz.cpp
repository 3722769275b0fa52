// The INI reader on any text: no crash, and the text it would write reads
// back to the same text (a rewrite is stable).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "survey/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const survey::IniFile ini("/nonexistent/QJV.ini", text);
  (void)ini.ReadString("DATABASE", "Caminho", "x");
  (void)survey::ReadSwitch(ini, "MENUS", "Anima");
  (void)ini.SectionExists("IDENTIFY");
  const std::string once = ini.Text();
  if (survey::IniFile("/nonexistent/QJV.ini", once).Text() != once) std::abort();
  if (survey::IniFile("/nonexistent/QJV.ini", once).ReadString("DATABASE", "Caminho", "x") !=
      ini.ReadString("DATABASE", "Caminho", "x"))
    std::abort();
  return 0;
}
