// The keypad's serial port (U_serial): one open port at a time, its buffers,
// COM numbering, serial lock files, the ComPath file, the /dev/serial look-ups
// and the keypad probe.
//
// Every operation on the port state holds Port_Guard (re-entrant) from its
// open test to its end; the USB events thread holds it while it opens or
// closes the port. Port_Guard is taken before the log's lock, never after.
// Log failures (std::system_error from Write_Log) reach the caller.
//
// The unit's names are also visible unqualified, except Close_Comm, which the
// flat API uses for its own entry: the port is closed by U_serial::Close_Comm.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class TSerialPort;

namespace U_serial {

inline constexpr int Rx_Buffer_Size = 96;
inline constexpr int Tx_Buffer_Size = 112;

// The keypad probe's identification request and the answer a keypad gives.
inline constexpr uint8_t ZDK_Request[3] = {0x05, 'I', 'D'};  // ENQ "ID"
inline constexpr char ZDK_Answer[] = "KELM";

// --- Port state: all but First_USB guarded by Port_Guard. ---
extern std::recursive_mutex Port_Guard;
extern std::unique_ptr<TSerialPort> serial;  // the open port's object, or none
extern bool Port_Open;                       // alone decides whether a port is open
extern int32_t Com_Number;                   // -1 when none, or opened by a path
extern std::string Com_Device;               // device path in use; "" when closed
extern uint8_t Rx_Buffer[Rx_Buffer_Size];
extern uint8_t Tx_Buffer[Tx_Buffer_Size];
extern std::string Locked_Device;
extern std::string ComPath_Dir;  // folder of the ComPath file, with its final "/"
// COM number of /dev/ttyUSB0 (1 to 50). Set once by the start-up before any
// port is opened; read-only afterwards, so unguarded.
extern int32_t First_USB;

// --- Port operations. ---
// Opens and configures a port (bits 5-8; parity 0 none, 1 odd, 2 even,
// 3 mark, 4 space; stop 0 one, 1 one and a half, 2 two). Out-of-range values
// are only logged. A port still open is closed first.
bool Connect_Comm(const std::string& Name, int32_t Baud, int32_t Bits, int32_t Parity, int32_t Stop);
// True at once when a port is open (the name is not compared); otherwise opens
// Name ("COM<n>" or a device path) at 9600 8N1.
bool OpenComm(const std::string& Name);
void Close_Comm();
bool Is_Comm_Open();
// Reads at most Max (and at most 96) of the bytes already waiting into
// Rx_Buffer; never waits. Answers the number read.
uint8_t Read_Comm(int32_t Max);
// Receives up to Count (at most 95) bytes into Rx_Buffer within 500 ms and
// stores a zero byte after them. Answers the number received.
int32_t Wait_Comm(uint8_t Count);
// Sends Length (at most 112) bytes from the start of Tx_Buffer.
void Write_Comm(int32_t Length);
// Reads and drops until the line is quiet.
void Flush_Comm();
// True when a port is open and its device file still exists; closes the
// port when the file has gone.
bool Check_Comm();

// --- COM numbering. ---
std::string Tty_Of_Com(int32_t N);            // "ttyUSB0", "ttyACM3", "ttyS4"
int32_t Com_Of_Link(const std::string& Link);  // ttykzrx<k>: First_USB+k; ttykzr<k>: 50+k; -1 without "kzr"
bool Com_Exists(int32_t N);

// --- Lock files under /var/lock ("LCK.." + device name), errors ignored. ---
void Create_Lock_File(const std::string& Device);
void Delete_Lock_File(const std::string& Device);
void Lock_Device(const std::string& Device);
void Unlock_Device();

// --- The ComPath file: one /dev/serial/by-path name. File errors throw. ---
// Its folder is the working one until Set_ComPath_Dir names another.
void Set_ComPath_Dir(const std::string& Folder);
// Both look the file up as qjv::posix::OpenChecked does: links followed only
// as the protected-links rule allows; a link not followed throws naming it.
// Replaces the file whole (qjv::posix::Replacement: its owner and mode kept).
void UpdateComPath(const std::string& Name);
// The COM number of the port the file names; -1 without a file or a port.
int32_t GetComFromPath();
std::string GetPathFromCom(int32_t N);

// --- Look-ups in /dev/serial/by-path and /dev/serial/by-id. ---
std::string Path_Of_Tty(const std::string& Tty);   // "" when none
std::string Id_Of_Tty(const std::string& Tty);     // "" when none
std::string Tty_Of_Path(const std::string& Name);  // "" when none
std::string Tty_Of_Id(const std::string& Name);    // "?" when none

// Probes COM N for a keypad: sends ZDK_Request and expects ZDK_Answer within
// 500 ms. Answers N with the port left open, else -1 with it closed.
int32_t detect_ZDK_rs(int32_t N);

}  // namespace U_serial

using U_serial::Check_Comm;
using U_serial::Com_Exists;
using U_serial::Com_Of_Link;
using U_serial::Connect_Comm;
using U_serial::Create_Lock_File;
using U_serial::Delete_Lock_File;
using U_serial::detect_ZDK_rs;
using U_serial::First_USB;
using U_serial::Flush_Comm;
using U_serial::GetComFromPath;
using U_serial::GetPathFromCom;
using U_serial::Id_Of_Tty;
using U_serial::Is_Comm_Open;
using U_serial::Lock_Device;
using U_serial::OpenComm;
using U_serial::Path_Of_Tty;
using U_serial::Port_Guard;
using U_serial::Read_Comm;
using U_serial::Set_ComPath_Dir;
using U_serial::Tty_Of_Com;
using U_serial::Tty_Of_Id;
using U_serial::Tty_Of_Path;
using U_serial::Unlock_Device;
using U_serial::UpdateComPath;
using U_serial::Wait_Comm;
using U_serial::Write_Comm;
