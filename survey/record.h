// The survey record: five enciphered fields joined by ",".
#pragma once

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

namespace survey {

class IniFile;

// The rating texts, exactly as stored.
inline constexpr const char* kMuitoSatisfeito = "MUITO SATISFEITO";      // code 4
inline constexpr const char* kSatisfeito = "SATISFEITO";                 // code 3
inline constexpr const char* kInsatisfeito = "INSATISFEITO";             // code 2
inline constexpr const char* kMuitoInsatisfeito = "MUITO INSATISFEITO";  // code 1

// The rating text of a keypad code 1 to 4; empty for any other code.
std::string_view RatingText(std::uint8_t code);
inline bool IsRatingCode(std::uint8_t code) { return code >= 1 && code <= 4; }

// A DATABASE/Chave value that is not a record key. Its message names the
// configuration file and the key; it does not repeat the value.
class RecordKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether `key` is exactly nine ASCII letters or digits.
bool IsValidRecordKey(std::string_view key);

// The record key, the one way writers and readers get it: the value of
// DATABASE/Chave in the configuration file at `configPath` when that key is
// present, otherwise the built-in key. Read anew on every call; the programs
// never write Chave. Throws RecordKeyError when Chave is present but not nine
// ASCII letters or digits (an empty value included), and std::system_error when
// the file exists but cannot be read.
std::string RecordKey(const std::string& configPath);
// The same from a configuration object already read.
std::string RecordKey(const IniFile& config);

// The plain fields of one record, in file order.
struct SurveyRecord {
  std::string DATA;   // "dd/mm/yyyy"
  std::string HORA;   // "hh:mm"
  std::string OPERA;  // operator id
  std::string SENTI;  // rating text
  std::string QTD;    // "1"
};

// One record line without its line end: each field enciphered with `key`,
// joined by ",".
std::string RecordLine(std::string_view key, const SurveyRecord& record);

// Splits a data-file line at its commas into the five fields (missing fields
// are empty, fields after the fifth are ignored) and deciphers each.
SurveyRecord ReadRecordLine(std::string_view key, std::string_view line);

// "dd/mm/yyyy" with "/" whatever the locale.
std::string DateText(const std::tm& local);
// "hh:mm" on the 24-hour clock with `separator` between them.
std::string TimeText(const std::tm& local, std::string_view separator = ":");
// The current local time, broken down.
std::tm LocalNow();

}  // namespace survey
