// The device library's log: the file "serial_log" in the working directory,
// one dated line per message, levels 0 to 9, capped by dropping its oldest lines.
// A message that cannot be written throws (std::system_error) to the code that
// was logging; code on the USB events thread must catch it.
#pragma once

#include <cstdint>
#include <string>

void Open_Log(int32_t Level);
bool Start_Log(const std::string& File_Name, int32_t Max, int32_t Lines, int32_t Level);
void Write_Log(int32_t Level, const std::string& Text);
void Stop_Log();
std::string Bool_Str(bool Value);
std::string Ok_Str(bool Value);
