// TSerialPort: one blocking serial port over a Linux terminal device.
//
// A port is named by a COM name ("COM5") or a device path. Connect guards the
// device with an FHS lock file (/var/lock/LCK..<name>, the owner's pid in 10
// characters and LF), puts the line in raw mode and records every outcome in
// Last_Error / Last_Error_Text; ESerialPortError is thrown only when RaiseExcept
// is set. An object has no lock of its own: one thread at a time.
//
// Connect writes two lines to the library log (device/log.h), whose failures
// throw std::system_error; Connect then leaves nothing open or locked.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>

#include <termios.h>

// Line settings, laid out like the Win32 DCB record (28 bytes).
struct TDCB {
  uint32_t Record_Size;
  uint32_t Baud_Rate;
  int32_t Flags;
  uint16_t Reserved;
  uint16_t Xon_Limit;
  uint16_t Xoff_Limit;
  uint8_t Byte_Size;
  uint8_t Parity;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t Stop_Bits;  // 0 one; 1 and 2 give two stop bits
  char Xon_Char;
  char Xoff_Char;
  char Error_Char;
  char Eof_Char;
  char Event_Char;
  uint16_t Reserved1;
};
static_assert(sizeof(TDCB) == 28);

// TDCB.Flags bits.
constexpr int32_t DCB_Binary = 0x1;
constexpr int32_t DCB_Parity_Check = 0x2;
constexpr int32_t DCB_Cts_Flow = 0x4;
constexpr int32_t DCB_Dtr_Enable = 0x10;
constexpr int32_t DCB_Out_X = 0x100;
constexpr int32_t DCB_In_X = 0x200;
constexpr int32_t DCB_Rts_Enable = 0x1000;
constexpr int32_t DCB_Rts_Handshake = 0x2000;

enum THookSerialReason : int32_t {
  HR_SerialClose,
  HR_Connect,
  HR_CanRead,
  HR_CanWrite,
  HR_ReadCount,
  HR_WriteCount,
  HR_Wait,
};

class TSerialPort;
using THookSerialStatus = std::function<void(TSerialPort* Sender, THookSerialReason Reason, const std::string& Value)>;

class ESerialPortError : public std::runtime_error {
 public:
  ESerialPortError(int32_t Code, const std::string& Text);
  int32_t Error_Code;
  std::string Error_Text;
};

// COM number of /dev/ttyACM0 as the library numbers ports (and of the link
// ttykzr0); the USB-serial numbers lie below it.
constexpr int32_t First_ACM_Com = 50;

// Error codes of the class; any other non-zero code is a system error number.
constexpr int32_t ErrAlreadyOwned = 9991;
constexpr int32_t ErrAlreadyInUse = 9992;
constexpr int32_t ErrWrongParameter = 9993;
constexpr int32_t ErrPortNotOpen = 9994;
constexpr int32_t ErrNoDeviceAnswer = 9995;
constexpr int32_t ErrMaxBuffer = 9996;
constexpr int32_t ErrTimeout = 9997;
constexpr int32_t ErrReadFailed = 9998;
constexpr int32_t ErrFrame = 9999;
constexpr int32_t ErrOverrun = 10000;
constexpr int32_t ErrRxOver = 10001;
constexpr int32_t ErrRxParity = 10002;
constexpr int32_t ErrTxFull = 10003;

// Modem-line bits as TIOCMGET gives them.
constexpr int32_t Modem_DTR = 0x2;
constexpr int32_t Modem_RTS = 0x4;
constexpr int32_t Modem_CTS = 0x20;
constexpr int32_t Modem_Carrier = 0x40;
constexpr int32_t Modem_Ring = 0x80;
constexpr int32_t Modem_DSR = 0x100;

// The millisecond tick, its wrap-aware difference and a 32-bit byte reversal.
namespace Serial_Util {
uint32_t Tick();
uint32_t Elapsed(uint32_t T0, uint32_t T1);
uint32_t Swap_Bytes(uint32_t Value);

// The folder of the serial lock files.
inline constexpr char Lock_Dir[] = "/var/lock";

// Writes a serial lock file: the pid right-aligned in 10 characters and LF,
// readable and writable by everybody. It never writes through an entry that is
// already there (a link planted in the lock folder included): an existing
// entry gives Exists, unless Replace removes it first. The one writer of lock
// files for the port class and for U_serial.
enum class Lock_Write { Written, Exists, Failed };
Lock_Write Write_Lock(const std::string& Path, int32_t Pid, bool Replace);
}  // namespace Serial_Util

class TSerialPort {
 public:
  TSerialPort();
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;
  // Closes the port first (never throws, whatever RaiseExcept says).
  virtual ~TSerialPort();

  // --- Properties: read and written directly. ---
  int32_t Tag = 0;
  int32_t Handle = -1;
  std::string LineBuffer;
  bool RaiseExcept = false;
  THookSerialStatus OnStatus;
  bool TestDSR = false;
  bool TestCTS = false;
  int32_t MaxLineLength = 0;
  int32_t DeadlockTimeout = 30000;  // stored only
  bool LinuxLock = true;
  bool ConvertLineEnd = false;
  int32_t AtTimeout = 1000;
  bool InterPacketTimeout = true;
  int32_t First_VCP = 5;
  int32_t First_ACM = First_ACM_Com;
  int32_t Com_Nr() const { return FCom_Nr; }  // read-only

  // --- State the class keeps; callers read it, only the class writes it. ---
  std::string Device_Name;
  int32_t Last_Error = 0;
  std::string Last_Error_Text = "OK";
  bool Port_Active = false;
  int32_t Modem_Bits = 0;
  int32_t Rx_Queue_Size = 4096;
  TDCB Line_Settings{};
  struct termios Terminal_Settings {};
  bool Rts_Toggle = false;
  bool Pending_CR = false;
  bool Pending_LF = false;
  int32_t Max_Send_Rate = 0;
  int32_t Max_Recv_Rate = 0;
  uint32_t Next_Send_Tick = 0;
  uint32_t Next_Recv_Tick = 0;
  bool At_Result = false;

  // --- Virtual operations, in slot order. ---
  virtual void Set_Rx_Queue_Size(int32_t Size);
  virtual bool Get_DSR_Line();
  virtual void Set_DTR_Line(bool On);
  virtual bool Get_CTS_Line();
  virtual void Set_RTS_Line(bool On);
  virtual bool Get_Carrier_Line();
  virtual bool Get_Ring_Line();
  virtual void Report_Status(THookSerialReason Reason, const std::string& Value);
  virtual void Parse_Com_Nr(const std::string& Value);
  virtual bool Port_Not_Ready();
  virtual bool Lines_Ready();
  virtual void Settings_To_Termios(const TDCB& Settings, struct termios& Termios);
  virtual void Termios_To_Settings(const struct termios& Termios, TDCB& Settings);
  // Throws std::system_error when the lock file exists but cannot be read.
  virtual int32_t Read_Lock_Pid();
  virtual std::string Lock_File_Path();
  virtual void Write_Lock_File(int32_t Pid);
  virtual void Apply_Bandwidth_Limit(int32_t Length, int32_t Max_Rate, uint32_t& Next_Tick);
  virtual void Set_Bandwidth_Limit(int32_t Rate);
  static std::string Version_Text();
  virtual void Close_Port();
  // Parity: N, O, E, M or S (either case); any other letter gives none.
  virtual void Configure_Line(int32_t Baud, int32_t Bits, char Parity, int32_t Stop, bool Soft_Flow,
                              bool Hard_Flow);
  // Port: "COM<n>" or a device path. Success is Last_Error == 0.
  virtual void Connect(const std::string& Port);
  virtual void Apply_Settings();
  virtual void Fetch_Settings();
  // Data transfer (serial_transfer.cpp). Results: bytes moved, -1 on a failed
  // system call, 0 when the port is not ready.
  virtual int32_t Send_Data(const void* Buffer, int32_t Length);
  virtual void Send_One_Byte(uint8_t Data);
  virtual void Send_Text(const std::string& Data);
  virtual void Send_Int32(int32_t Data);
  virtual void Send_Counted_Block(const std::string& Data);
  virtual void Send_Stream_Rest(std::istream& Stream);
  virtual void Send_Stream_Counted(std::istream& Stream);
  virtual void Send_Stream_Counted_BE(std::istream& Stream);
  // Blocks until at least one byte has arrived.
  virtual int32_t Recv_Data(void* Buffer, int32_t Length);
  virtual int32_t Recv_Data_Timed(void* Buffer, int32_t Length, int32_t Timeout);
  virtual std::string Recv_Text_Timed(int32_t Length, int32_t Timeout);
  virtual std::string Recv_Available(int32_t Timeout);
  virtual uint8_t Recv_One_Byte(int32_t Timeout);
  virtual std::string Recv_Until(int32_t Timeout, const std::string& Terminator);
  virtual std::string Recv_Line(int32_t Timeout);
  virtual int32_t Recv_Int32(int32_t Timeout);
  virtual std::string Recv_Counted_Block(int32_t Timeout);
  virtual void Recv_Stream_Until_Error(std::ostream& Stream, int32_t Timeout);
  virtual void Recv_Stream_Sized(std::ostream& Stream, int32_t Timeout, int32_t Size);
  virtual void Recv_Stream_Counted(std::ostream& Stream, int32_t Timeout);
  virtual void Recv_Stream_Counted_BE(std::ostream& Stream, int32_t Timeout);
  // Bytes in the driver's input queue; 0 (and the system error) on a closed object.
  virtual int32_t Bytes_Waiting();
  virtual int32_t Bytes_Waiting_Total();
  virtual int32_t Bytes_Unsent();
  virtual void Set_RTS_Toggle(bool On);
  virtual void Drain_Output();
  virtual void Discard_Buffers();
  // Timeout in ms; -1 waits without limit, 0 only polls.
  virtual bool Wait_Readable(int32_t Timeout);
  virtual bool Wait_Writable(int32_t Timeout);
  virtual bool Wait_Readable_Buffered(int32_t Timeout);
  virtual int32_t Read_Modem_Lines();
  virtual void Send_Break(int32_t Duration);
  virtual std::string Modem_Command(const std::string& Value);
  virtual std::string Modem_Connect(const std::string& Value);
  virtual int32_t Check_Result(int32_t Result);
  virtual void Raise_If_Error();
  virtual void Set_Error(int32_t Code);
  virtual void Set_Error_And_Raise(int32_t Code);
  // True: the device may be opened (our lock written, or writing it failed).
  virtual bool Lock_Port();
  virtual void Unlock_Port();

  static std::string GetErrorDesc(int32_t Code);

 protected:
  int32_t FCom_Nr = -1;

 private:
  template <class Sink>
  int32_t Gather_Timed(int32_t Length, int32_t Timeout, Sink&& Put);
  std::string Modem_Exchange(const std::string& Value, int32_t Timeout, bool Dialling);
  bool Wait_For(short Events, int32_t Timeout, THookSerialReason Reason);
};
