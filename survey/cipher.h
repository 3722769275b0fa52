// The field cipher of the survey data file: every field is XORed byte by byte
// with the record key and written as lower-case hexadecimal.
#pragma once

#include <string>
#include <string_view>

namespace survey {

// Enciphers `text`: byte i is XORed with key byte (i mod key length) and written
// as two lower-case hex digits, high nibble first. An empty key XORs nothing.
std::string CifraTexto(std::string_view key, std::string_view text);

// Undoes CifraTexto. Upper- and lower-case digits are accepted; a trailing odd
// digit is ignored; a pair that is not two hex digits counts as the value 32
// (then XORed with the key byte like any other). Never fails.
std::string DecifraTexto(std::string_view key, std::string_view cipherText);

// The byte one pair of cipher digits (at `pair`) stands for before the key is
// undone, read as DecifraTexto reads it: 32 when it is not two hex digits.
// Two pairs at the same place decipher alike exactly when these agree.
unsigned char PairValue(const char* pair);

// DecifraTexto into the caller's memory: writes cipherText.size() / 2 bytes at
// `out` and answers that count.
std::size_t DecifraInto(std::string_view key, std::string_view cipherText, char* out);
// DecifraTexto into a string the caller reuses (its capacity is kept).
void DecifraInto(std::string_view key, std::string_view cipherText, std::string& out);

}  // namespace survey
