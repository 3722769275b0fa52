// The device library's log: the file "serial_log" in the working directory,
// one dated line per message, levels 0 to 9, capped by dropping its oldest lines.
//
// The file is written where its path leads, links followed only as the
// protected-links rule allows (qjv::posix::OpenChecked): another user's link
// in a sticky folder writable by all (/tmp) is not followed, the message fails,
// and so does one whose name was swapped for a link or another file after that
// check. Only a regular file is written: a FIFO there is opened without waiting
// for a reader and refused. A trim replaces the file with a copy that keeps its
// owner and mode (qjv::posix::Replacement).
//
// Failures: a message that cannot be written (file not creatable, not writable,
// not a regular file, a link not followed, a name swapped since its check, disk
// full, trimming failed) throws
// std::system_error naming the file and the reason in Portuguese (the start-up
// shows it), after the log's lock has been released, to the code that was
// logging. Code running on the USB events thread (hot-plug callbacks inside
// libusb's event handling) must catch it and drop the message: nothing may
// unwind through libusb.
#pragma once

#include <cstdint>
#include <string>

// Message levels. A message is written when its level is not above the level
// chosen at start-up (QZ_LOG); each unit logs at the level of its kind of line.
namespace Log_Level {
inline constexpr int32_t Own = 0;          // the log's own lines: always written while active
inline constexpr int32_t Api_Result = 1;   // API results, start-up settings and failures, arrivals, removals
inline constexpr int32_t Api_Entry = 2;    // entries of the API and of top-level routines
inline constexpr int32_t Usb_Event = 3;    // USB and device events and their steps
inline constexpr int32_t Port_Result = 4;  // results of serial-port and command-running routines
inline constexpr int32_t Port_Entry = 5;   // their entries, serial error texts
inline constexpr int32_t Port_Detail = 6;  // serial-port details and advice
inline constexpr int32_t Poll_Result = 7;  // results of polling and input-event queries
inline constexpr int32_t Poll_Entry = 8;   // their entries
inline constexpr int32_t Poll_Detail = 9;  // per-item detail of polling and event reading
}  // namespace Log_Level

// Opens the log at start-up: <cwd>/serial_log, cap 500000 bytes, 1000 lines
// dropped when over the cap, then "Serial V2.2 64bits" at level 1.
void Open_Log(int32_t Level);

// Opens a section (true) or only raises the level of the open one (false).
// A later call never changes the file, the cap or the drop count.
bool Start_Log(const std::string& File_Name, int32_t Max, int32_t Lines, int32_t Level);

// Writes one message when Level is not above the current level. Any thread.
void Write_Log(int32_t Level, const std::string& Text);

// Write_Log for code that must not throw (the flat API, libusb callbacks): a
// message that cannot be written is dropped.
void Write_Log_No_Throw(int32_t Level, const std::string& Text) noexcept;

// While one of these lives on a thread, a message that cannot be written from
// that thread is dropped instead of thrown. The flat API's entries and the
// hot-plug callbacks hold one, so that a broken log never stops half-way an
// operation that opens, reads or closes the port (which would leave the port
// open with the program never told, or a key byte never taken).
class Log_Failures_Dropped {
 public:
  Log_Failures_Dropped();
  ~Log_Failures_Dropped();
  Log_Failures_Dropped(const Log_Failures_Dropped&) = delete;
  Log_Failures_Dropped& operator=(const Log_Failures_Dropped&) = delete;
};

// Ends the section. The log is inactive afterwards even when the stop line
// could not be written (that failure still throws).
void Stop_Log();

std::string Bool_Str(bool Value);  // "TRUE" / "FALSE"
std::string Ok_Str(bool Value);    // "OK" / "N_OK"

// A copy of the log's state, for diagnostics and tests.
struct TLogState {
  bool Log_Active;
  int32_t Debug_Level;
  std::string Log_File;
  int32_t Max_Size;
  int32_t Lines_To_Delete;
};
TLogState Log_State();
