// The library's udev rules file (U_udev): stable /dev link names for the
// keypads' serial devices, which the keypad detection and the COM numbering use.
#pragma once

#include <string>

// The rules file, used as it is.
inline constexpr const char* Udev_Rules_File = "/etc/udev/rules.d/80-Kelm.rules";

// Selector letters of the rules to install ("2" in both programs); the
// start-up passes "#" followed by them to CreatUdevRules.
extern std::string Udev_Selector;

// Brings the rules file up to date: when its first line is not exactly
// Selector_Line, writes Selector_Line, "#Kelm rules" and one rule per letter
// of p, c, a, 4, 2 (in that order) that Selector_Line contains, then asks udev
// to reload its rules. Throws std::system_error naming the file when the file
// cannot be read, or has to be written and cannot be.
void CreatUdevRules(const std::string& Selector_Line);
