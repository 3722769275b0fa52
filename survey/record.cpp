/*
 * Turns keypad codes into rating texts, gets the record key, and converts a SurveyRecord to and
 * from one data-file line. RecordKey takes DATABASE/Chave when present, otherwise the built-in
 * key, and refuses any present value that is not nine ASCII letters or digits. RecordLine
 * enciphers each field with CifraTexto and joins the five results with commas. ReadRecordLine
 * splits at the commas with SplitRecordFields and deciphers each field with DecifraTexto.
 * DateText, TimeText and LocalNow give the plain date and time texts.
 */
#include "survey/record.h"

#include <cstdio>

#include "survey/cipher.h"
#include "survey/ini_file.h"
#include "survey/record_reader.h"

namespace survey {

// Any code outside 1 to 4 (0, 5 to 255) gives an empty view, where IsRatingCode is false.
std::string_view RatingText(std::uint8_t code) {
  switch (code) {
    case 4: return kMuitoSatisfeito;
    case 3: return kSatisfeito;
    case 2: return kInsatisfeito;
    case 1: return kMuitoInsatisfeito;
    default: return {};
  }
}

namespace {

// Used when the configuration file names no key of its own.
constexpr std::string_view kBuiltInRecordKey = "Kq7Jv3Rm9";

bool IsAsciiLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool IsValidRecordKey(std::string_view key) {
  if (key.size() != 9) return false;
  for (char c : key)
    if (!IsAsciiLetterOrDigit(c)) return false;
  return true;
}

std::string RecordKey(const std::string& configPath) { return RecordKey(IniFile(configPath)); }

std::string RecordKey(const IniFile& config) {
  // Only an absent Chave falls back; a present but empty value reaches the check below and throws.
  if (!config.ValueExists(kSectionDatabase, kKeyChave)) return std::string(kBuiltInRecordKey);
  std::string key = config.ReadString(kSectionDatabase, kKeyChave);
  if (!IsValidRecordKey(key))
    // The key itself is not shown: it protects the records.
    throw RecordKeyError("Chave de registro inválida [" + std::string(kSectionDatabase) + "] " + kKeyChave +
                         " em \"" + config.path() + "\": ela deve ter exatamente nove letras ou algarismos ASCII (tem " +
                         std::to_string(key.size()) + " bytes)");
  return key;
}

std::string RecordLine(std::string_view key, const SurveyRecord& r) {
  std::string line;
  // Only a capacity hint: twice the plain fields' bytes plus the four commas; a longer result just
  // grows the string.
  line.reserve(2 * (r.DATA.size() + r.HORA.size() + r.OPERA.size() + r.SENTI.size() + r.QTD.size()) + 4);
  line += CifraTexto(key, r.DATA);
  line += ',';
  line += CifraTexto(key, r.HORA);
  line += ',';
  line += CifraTexto(key, r.OPERA);
  line += ',';
  line += CifraTexto(key, r.SENTI);
  line += ',';
  line += CifraTexto(key, r.QTD);
  return line;
}

SurveyRecord ReadRecordLine(std::string_view key, std::string_view line) {
  const RecordFields f = SplitRecordFields(line);
  // Missing fields come back as empty views and are deciphered as given.
  return {DecifraTexto(key, f[kFieldData]), DecifraTexto(key, f[kFieldHora]), DecifraTexto(key, f[kFieldOpera]),
          DecifraTexto(key, f[kFieldSenti]), DecifraTexto(key, f[kFieldQtd])};
}

std::string DateText(const std::tm& t) {
  char buf[32];
  // tm_mon counts from 0, so 0 prints "01"; tm_year counts years since 1900.
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
  return buf;
}

std::string TimeText(const std::tm& t, std::string_view separator) {
  char h[8], m[8];
  std::snprintf(h, sizeof h, "%02d", t.tm_hour);
  std::snprintf(m, sizeof m, "%02d", t.tm_min);
  // The separator goes in exactly as passed, so an empty one gives "hhmm".
  return std::string(h) + std::string(separator) + m;
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  return t;
}

}  // namespace survey
