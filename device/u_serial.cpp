#include "device/u_serial.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "device/command.h"
#include "device/log.h"
#include "device/serial_port.h"
#include "posix/checked_file.h"
#include "posix/posix.h"
#include "posix/resolve_links.h"

namespace U_serial {

std::recursive_mutex Port_Guard;
std::unique_ptr<TSerialPort> serial;
bool Port_Open = false;
int32_t Com_Number = -1;
std::string Com_Device;
uint8_t Rx_Buffer[Rx_Buffer_Size] = {};
uint8_t Tx_Buffer[Tx_Buffer_Size] = {};
std::string Locked_Device;
std::string ComPath_Dir;
int32_t First_USB = 1;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

const char By_Path[] = "/dev/serial/by-path/";
const char By_Id[] = "/dev/serial/by-id/";

bool File_Exists(const std::string& Path) { return qjv::posix::Exists(Path); }

// A decimal number made only of digits; -1 for anything else.
int32_t Number_Or_Minus_One(const std::string& Text) {
  return qjv::posix::ParseInt32(Text, qjv::posix::Sign::None).value_or(-1);
}

// Closes and releases the port object; the flags are the caller's business.
void Release_Port() {
  if (serial) {
    serial->Close_Port();
    serial.reset();
  }
}

char Parity_Letter(int32_t Parity) { return Parity >= 0 && Parity <= 4 ? "NOEMS"[Parity] : 'N'; }

void Check_Parameters(int32_t Baud, int32_t Bits, int32_t Parity, int32_t Stop) {
  static const int32_t Bauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 460800};
  if (std::find(std::begin(Bauds), std::end(Bauds), Baud) == std::end(Bauds))
    Write_Log(Log_Level::Port_Detail, "Baud rate invalido");
  if (Bits < 5 || Bits > 8) Write_Log(Log_Level::Port_Detail, "Byte_Size tem que ser >5 e <8");
  if (Parity < 0 || Parity > 4)
    Write_Log(Log_Level::Port_Detail, "Paridade tem que ser: 0=NO ; 1=ODD ; 2=EVEN ; 3=MARK ; 4=SPACE");
  if (Stop < 0 || Stop > 2) Write_Log(Log_Level::Port_Detail, "Stop bit tem que ser: 0=1stop ; 1=1,5stop ; 2=2stops");
  if (Bits == 5 && Stop == 2) Write_Log(Log_Level::Port_Detail, "Byte_Size=5 e Stop_bit=2 é INVALIDO");
  if (Bits >= 6 && Bits <= 8 && Stop == 1)
    Write_Log(Log_Level::Port_Detail, "Byte_Size=6,7,8 e Stop_bit=1,5 é INVALIDO");
}

std::string Find_Line(const std::vector<std::string>& Lines, const std::string& Text, size_t& Index) {
  for (Index = 0; Index < Lines.size(); ++Index)
    if (Lines[Index].find(Text) != std::string::npos) return Lines[Index];
  return {};
}

// The entry name of a folder whose long-listing line names the tty.
std::string Entry_Of_Tty(const char* Folder, const std::string& Tty) {
  if (Tty.empty()) return {};
  std::vector<std::string> Long;
  DoLs(Long, "-l", Folder);
  size_t I = 0;
  Find_Line(Long, Tty, I);
  if (I < 1 || I >= Long.size()) return {};  // no match, or only ls's total line
  std::vector<std::string> Plain;
  DoLs(Plain, "", Folder);
  return I - 1 < Plain.size() ? Plain[I - 1] : std::string();
}

// The tty an entry of a folder points at: its long line from the first "tty".
std::string Tty_Of_Entry(const char* Folder, const std::string& Name, const std::string& None) {
  if (Name.empty()) return None;
  std::vector<std::string> Plain;
  DoLs(Plain, "", Folder);
  size_t I = 0;
  Find_Line(Plain, Name, I);
  if (I >= Plain.size()) return None;
  std::vector<std::string> Long;
  DoLs(Long, "-l", Folder);
  if (I + 1 >= Long.size()) return None;
  size_t Tty = Long[I + 1].find("tty");
  return Tty == std::string::npos ? None : Long[I + 1].substr(Tty, 255);
}

std::string ComPath_File() { return ComPath_Dir + "ComPath"; }

std::string Lock_File_Of(const std::string& Device) { return std::string(Serial_Util::Lock_Dir) + "/LCK.." + Device; }

}  // namespace

bool Connect_Comm(const std::string& Name, int32_t Baud, int32_t Bits, int32_t Parity, int32_t Stop) {
  Guard G(Port_Guard);
  // One port object at a time: a port still open is closed first, so the
  // open flag never outlives the object it stands for.
  Close_Comm();
  serial = std::make_unique<TSerialPort>();
  serial->First_VCP = First_USB;
  serial->First_ACM = First_ACM_Com;
  Com_Number = -1;
  bool Result = false;
  try {
    serial->Connect(Name);
    if (serial->Last_Error == 0) {
      Check_Parameters(Baud, Bits, Parity, Stop);
      serial->Configure_Line(Baud, Bits, Parity_Letter(Parity), Stop, false, false);
    }
    if (serial->Last_Error == 0) {
      Com_Number = serial->Com_Nr();
      Com_Device = serial->Device_Name;
      Port_Open = true;
      Result = true;
    } else {
      std::string Text = serial->Last_Error_Text;
      Release_Port();
      Write_Log(Log_Level::Port_Entry, "++" + Text);
    }
    Write_Log(Log_Level::Port_Result, "serial.Connect(" + Name + ")=" + Ok_Str(Port_Open));
  } catch (...) {
    // A log failure: an open port stays open, anything half-made is released.
    if (!Port_Open) Release_Port();
    throw;
  }
  return Result;
}

bool OpenComm(const std::string& Name) {
  Guard G(Port_Guard);
  bool Result = Is_Comm_Open() || Connect_Comm(Name, 9600, 8, 0, 0);
  Write_Log(Log_Level::Port_Result, "<-OpenComm(" + Name + ")=" + Ok_Str(Result));
  return Result;
}

void Close_Comm() {
  Guard G(Port_Guard);
  if (!Port_Open) return;
  Release_Port();
  int32_t Number = Com_Number;
  Com_Device.clear();
  Com_Number = -1;
  Port_Open = false;
  Write_Log(Log_Level::Port_Detail, "Close_Comm " + std::to_string(Number));
}

bool Is_Comm_Open() {
  Guard G(Port_Guard);
  return Port_Open;
}

uint8_t Read_Comm(int32_t Max) {
  Guard G(Port_Guard);
  if (!Port_Open) return 0;
  int32_t Waiting = serial->Bytes_Waiting();
  if (Waiting <= 0) return 0;
  Write_Log(Log_Level::Port_Detail, "Read_Comm ok");
  // Never more than the buffer holds, whatever the caller asks for.
  int32_t N = std::min({Max, Waiting, static_cast<int32_t>(Rx_Buffer_Size)});
  if (N <= 0) return 0;
  int32_t Got = serial->Recv_Data(Rx_Buffer, N);
  return Got > 0 ? static_cast<uint8_t>(Got) : 0;
}

int32_t Wait_Comm(uint8_t Count) {
  Guard G(Port_Guard);
  Write_Log(Log_Level::Port_Entry, "->Wait_Comm");
  int32_t N = 0;
  if (Port_Open) {
    // One byte of the buffer is kept for the zero after the data.
    int32_t Want = std::min<int32_t>(Count, Rx_Buffer_Size - 1);
    N = std::clamp(serial->Recv_Data_Timed(Rx_Buffer, Want, 500), 0, Want);
    Rx_Buffer[N] = 0;
  }
  Write_Log(Log_Level::Port_Result, "Wait_Comm(" + std::to_string(Count) + ")=" + std::to_string(N));
  return N;
}

void Write_Comm(int32_t Length) {
  Guard G(Port_Guard);
  Length = std::min<int32_t>(Length, Tx_Buffer_Size);
  if (Port_Open && Length > 0) serial->Send_Data(Tx_Buffer, Length);
}

void Flush_Comm() {
  Guard G(Port_Guard);
  if (!Port_Open) return;
  Read_Comm(81);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (Read_Comm(81) != 0);
}

bool Check_Comm() {
  Guard G(Port_Guard);
  if (!Port_Open) return false;
  if (File_Exists(Com_Device)) return true;
  Release_Port();
  Com_Number = -1;
  Com_Device.clear();
  Port_Open = false;
  return false;
}

std::string Tty_Of_Com(int32_t N) {
  if (N >= First_ACM_Com) return "ttyACM" + std::to_string(N - First_ACM_Com);
  if (N >= First_USB) return "ttyUSB" + std::to_string(N - First_USB);
  return "ttyS" + std::to_string(N - 1);
}

int32_t Com_Of_Link(const std::string& Link) {
  size_t P = Link.find("kzr");
  if (P == std::string::npos) return -1;
  size_t Start = P + 3;
  int32_t Base = First_ACM_Com;
  if (Start < Link.size() && Link[Start] == 'x') {
    Base = First_USB;
    ++Start;
  }
  return Base + Number_Or_Minus_One(Link.substr(Start));
}

bool Com_Exists(int32_t N) { return File_Exists("/dev/" + Tty_Of_Com(N)); }

void Create_Lock_File(const std::string& Device) {
  if (Device.empty()) return;
  // The port class's writer: an existing file is replaced, never written through.
  Serial_Util::Write_Lock(Lock_File_Of(Device), static_cast<int32_t>(::getpid()), true);
}

void Delete_Lock_File(const std::string& Device) { ::unlink(Lock_File_Of(Device).c_str()); }

void Lock_Device(const std::string& Device) {
  Guard G(Port_Guard);
  Locked_Device = Device;
  Create_Lock_File(Device);
}

void Unlock_Device() {
  Guard G(Port_Guard);
  Delete_Lock_File(Locked_Device);
  Locked_Device.clear();
}

void Set_ComPath_Dir(const std::string& Folder) {
  Guard G(Port_Guard);
  ComPath_Dir = Folder;
}

void UpdateComPath(const std::string& Name) {
  std::string File;
  {
    Guard G(Port_Guard);
    File = ComPath_File();
  }
  // The folder may be the working one: another user's link there in a sticky
  // folder writable by all is not followed, and the file found is replaced by
  // a copy made in its folder, with its owner and mode, never through a link
  // put at its name since.
  qjv::posix::CheckedFile Checked;
  qjv::posix::Replacement Copy;
  std::string Refused;
  int Err = qjv::posix::OpenChecked(File, Checked, Refused);
  if (Err == 0) Err = Copy.Begin(Checked, 0644);
  if (Err == 0) Err = qjv::posix::WriteAll(Copy.fd(), Name + "\n");
  if (Err == 0) Err = Copy.Commit(Refused);
  if (Err != 0)
    throw std::system_error(Err, qjv::posix::ErrorCategory(),
                            qjv::posix::WriteFailureText("não foi possível gravar o arquivo ComPath", File, Refused));
  Write_Log(Log_Level::Api_Result, "<-UpdateComPath(" + Name + ")");
}

int32_t GetComFromPath() {
  std::string File;
  {
    Guard G(Port_Guard);
    File = ComPath_File();
  }
  // Read under the rule UpdateComPath writes under: another user's link at
  // ComPath in /tmp is not followed.
  qjv::posix::CheckedFile Checked;
  std::string Refused, Text;
  int Err = qjv::posix::OpenChecked(File, Checked, Refused);
  // No folder there is no file there: no port remembered.
  if (Err == ENOENT || Err == ENOTDIR) Err = 0;
  if (Err == 0 && Checked.exists())
    Err = S_ISDIR(Checked.st.st_mode) ? EISDIR : qjv::posix::ReadChecked(Checked, Text);
  if (Err != 0)
    throw std::system_error(Err, qjv::posix::ErrorCategory(),
                            qjv::posix::WriteFailureText("não foi possível ler o arquivo ComPath", File, Refused));
  int32_t Result = -1;
  if (Checked.exists()) {
    std::string Tty = Tty_Of_Path(Text.substr(0, Text.find_first_of("\r\n")));
    // The digits after a six-letter prefix such as "ttyUSB".
    int32_t K = Tty.size() > 6 ? Number_Or_Minus_One(Tty.substr(6, 2)) : -1;
    if (K >= 0) Result = First_USB + K;
  }
  Write_Log(Log_Level::Api_Result, "<-GetComFromPath(" + std::to_string(Result));
  return Result;
}

std::string GetPathFromCom(int32_t N) {
  std::string Result = Com_Exists(N) ? Path_Of_Tty(Tty_Of_Com(N)) : std::string();
  Write_Log(Log_Level::Api_Result, "<-GetPathFromCom(" + std::to_string(N) + ")");
  return Result;
}

std::string Path_Of_Tty(const std::string& Tty) { return Entry_Of_Tty(By_Path, Tty); }
std::string Id_Of_Tty(const std::string& Tty) { return Entry_Of_Tty(By_Id, Tty); }
std::string Tty_Of_Path(const std::string& Name) { return Tty_Of_Entry(By_Path, Name, ""); }
std::string Tty_Of_Id(const std::string& Name) { return Tty_Of_Entry(By_Id, Name, "?"); }

int32_t detect_ZDK_rs(int32_t N) {
  Guard G(Port_Guard);
  Write_Log(Log_Level::Port_Entry, "->detect_ZDK_rs");
  int32_t Result = -1;
  std::memset(Rx_Buffer, 0x78, 10);  // an earlier answer must not pass for a new one
  Close_Comm();
  if (N >= 1 && OpenComm("COM" + std::to_string(N))) {
    serial->Discard_Buffers();
    std::memcpy(Tx_Buffer, ZDK_Request, sizeof ZDK_Request);
    Write_Comm(sizeof ZDK_Request);
    Wait_Comm(4);
    if (std::strcmp(reinterpret_cast<const char*>(Rx_Buffer), ZDK_Answer) == 0) {
      Result = N;
    } else {
      Close_Comm();
      Write_Log(Log_Level::Port_Detail, "Verificar se ModemManager está ativo com >systemctl status ModemManager");
      Write_Log(Log_Level::Port_Detail, "ModemManager pode inpedir reconehcimento de dispositivos /dev/ttyACMx");
      Write_Log(Log_Level::Port_Detail, "Para desativar executar >systemctl stop ModemManager");
      Write_Log(Log_Level::Port_Detail, "                        >systemctl disable ModemManager");
    }
  }
  Write_Log(Log_Level::Port_Result, "<-detect_ZDK_rs(" + std::to_string(N) + ")=" + std::to_string(Result));
  return Result;
}

}  // namespace U_serial
