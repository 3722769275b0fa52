/*
 * Opens and closes a Linux terminal device for the port object, guards it with a pid lock file,
 * and converts the DCB-style line settings to and from termios. Connect maps the name to FCom_Nr
 * and Device_Name, takes the lock, opens the device, checks DSR/CTS when asked, then raises RTS
 * and DTR and flushes; Close_Port reverses this. Outcomes land in Last_Error via Check_Result or
 * Set_Error, and Raise_If_Error throws only while RaiseExcept is set, so callers that leave it
 * clear must test Last_Error.
 */
#include "device/serial_port.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/log.h"
#include "posix/posix.h"

namespace {

using Serial_Util::Lock_Dir;
using Serial_Util::Lock_Write;

// Both conversions search this table for an exact match: an unlisted rate becomes B0 and an
// unlisted code reads back as 0.
struct Rate {
  uint32_t Bits_Per_Second;
  speed_t Code;
};
const Rate Rate_Table[] = {
    {0, B0},         {50, B50},       {75, B75},       {110, B110},       {134, B134},
    {150, B150},     {200, B200},     {300, B300},     {600, B600},       {1200, B1200},
    {1800, B1800},   {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
};
constexpr tcflag_t Speed_Mask = CBAUD;  // 0x100F on Linux, CBAUDEX included

// The decimal integer (optional sign) that Text spells entirely; -1 otherwise.
int32_t Number_Or_Minus_One(std::string_view Text) { return qjv::posix::ParseInt32(Text).value_or(-1); }

std::string Upper(std::string Text) {
  for (char& c : Text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return Text;
}

bool Starts_With(const std::string& Text, std::string_view Prefix) { return Text.compare(0, Prefix.size(), Prefix) == 0; }

}  // namespace

// ---------------------------------------------------------------------------

ESerialPortError::ESerialPortError(int32_t Code, const std::string& Text)
    : std::runtime_error("Communication error " + std::to_string(Code) + ": " + Text),
      Error_Code(Code),
      Error_Text(Text) {}

namespace Serial_Util {

// Monotonic milliseconds cut to 32 bits, so the value wraps about every 49.7 days; difference
// ticks with Elapsed.
uint32_t Tick() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// Example: T0 = 0xFFFFFFF0 and T1 = 0x10 lie in different halves, so the wrapped result is 32;
// with both in one half and T1 below T0 it returns T0 - T1.
uint32_t Elapsed(uint32_t T0, uint32_t T1) {
  if (T1 >= T0) return T1 - T0;
  const uint32_t Half = 0x80000000u;
  if ((T0 < Half) == (T1 < Half)) return T0 - T1;
  return T1 - T0;  // wrapped: 2^32 - (T0 - T1)
}

uint32_t Swap_Bytes(uint32_t Value) {
  return (Value >> 24) | ((Value >> 8) & 0x0000FF00u) | ((Value << 8) & 0x00FF0000u) | (Value << 24);
}

Lock_Write Write_Lock(const std::string& Path, int32_t Pid, bool Replace) {
  // Created exclusively and never through a link, so two processes racing for
  // a free port cannot both believe they hold it, and nothing planted in the
  // lock folder is ever written to.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // Removing first lets the exclusive open succeed over a stale entry; one created between the two
  // calls still gives Exists.
  if (Replace) ::unlink(Path.c_str());
  qjv::posix::UniqueFd fd(::open(Path.c_str(), flags, 0666));
  if (!fd.valid()) return errno == EEXIST ? Lock_Write::Exists : Lock_Write::Failed;
  char text[32];
  // Example: pid 1234 gives six spaces, "1234" and LF, 11 bytes.
  int n = std::snprintf(text, sizeof text, "%10d\n", Pid);
  bool ok = qjv::posix::WriteAll(fd.get(), std::string_view(text, static_cast<size_t>(n))) == 0;
  // Readable and writable by everybody, like "chmod a+rw" but without a shell.
  struct stat st {};
  // Widened here because open's mode is reduced by the umask; existing permission bits are kept.
  if (ok && ::fstat(fd.get(), &st) == 0) ::fchmod(fd.get(), (st.st_mode & 07777) | 0666);
  if (fd.close() != 0) ok = false;
  return ok ? Lock_Write::Written : Lock_Write::Failed;
}

}  // namespace Serial_Util

// ---------------------------------------------------------------------------

TSerialPort::TSerialPort() { Set_Error(0); }

// The qualified call runs this class's Close_Port, as a destructor would reach no override anyway.
TSerialPort::~TSerialPort() {
  try {
    TSerialPort::Close_Port();
  } catch (...) {
    // A status hook that throws must not end the process from a destructor.
  }
}

void TSerialPort::Set_Rx_Queue_Size(int32_t Size) { Rx_Queue_Size = Size; }

int32_t TSerialPort::Read_Modem_Lines() {
  int r = 0;
  Check_Result(::ioctl(Handle, TIOCMGET, &r));
  Raise_If_Error();
  Modem_Bits = r;
  return r;
}

bool TSerialPort::Get_DSR_Line() {
  Read_Modem_Lines();
  return (Modem_Bits & Modem_DSR) != 0;
}

bool TSerialPort::Get_CTS_Line() {
  Read_Modem_Lines();
  return (Modem_Bits & Modem_CTS) != 0;
}

bool TSerialPort::Get_Carrier_Line() {
  Read_Modem_Lines();
  return (Modem_Bits & Modem_Carrier) != 0;
}

bool TSerialPort::Get_Ring_Line() {
  Read_Modem_Lines();
  return (Modem_Bits & Modem_Ring) != 0;
}

void TSerialPort::Set_DTR_Line(bool On) {
  Read_Modem_Lines();
  // Read-modify-write: only DTR changes, so RTS and the other lines keep the values just read.
  Modem_Bits = On ? (Modem_Bits | Modem_DTR) : (Modem_Bits & ~Modem_DTR);
  int bits = Modem_Bits;
  ::ioctl(Handle, TIOCMSET, &bits);  // outcome deliberately not recorded
}

void TSerialPort::Set_RTS_Line(bool On) {
  Read_Modem_Lines();
  Modem_Bits = On ? (Modem_Bits | Modem_RTS) : (Modem_Bits & ~Modem_RTS);
  int bits = Modem_Bits;
  ::ioctl(Handle, TIOCMSET, &bits);
}

void TSerialPort::Report_Status(THookSerialReason Reason, const std::string& Value) {
  // A throwing hook reaches the caller unchanged, which is why the destructor catches everything.
  if (OnStatus) OnStatus(this, Reason, Value);
}

// Maps a name to the library's COM numbering: "COM1" gives 0 because numbers below First_VCP shift
// down one, "COM7" stays 7, and "/dev/ttyUSB3" gives First_VCP + 3 = 8. Prefixes match in any case
// but digits come from the unchanged text; an unmatched name leaves -1.
void TSerialPort::Parse_Com_Nr(const std::string& Value) {
  FCom_Nr = -1;
  const std::string U = Upper(Value);
  auto number_from = [&](size_t position) {  // 1-based character position
    // The bound check keeps substr from throwing when the name is shorter than the prefix
    // position.
    return Number_Or_Minus_One(position - 1 < Value.size() ? std::string_view(Value).substr(position - 1) : "");
  };
  if (Starts_With(U, "COM")) {
    FCom_Nr = number_from(4);
    if (FCom_Nr < First_VCP) FCom_Nr = FCom_Nr - 1;
  } else if (Starts_With(U, "/DEV/TTYUSB")) {
    // "/DEV/TTYUSB" has 11 characters, so digits start at position 12; "/DEV/TTYS" has 9, hence
    // 10.
    FCom_Nr = First_VCP + number_from(12);
  } else if (Starts_With(U, "/DEV/TTYACM")) {
    FCom_Nr = First_ACM + number_from(12);
  } else if (Starts_With(U, "/DEV/TTYS")) {
    FCom_Nr = number_from(10);
  }
}

bool TSerialPort::Lines_Ready() {
  if (TestDSR && !Get_DSR_Line()) return false;
  if (TestCTS && !Get_CTS_Line()) return false;
  return true;
}

// Returns true after recording the error, so callers without RaiseExcept must still stop on true.
bool TSerialPort::Port_Not_Ready() {
  if (!Port_Active) {
    Set_Error_And_Raise(ErrPortNotOpen);
    return true;
  }
  if (!Lines_Ready()) {
    Set_Error_And_Raise(ErrNoDeviceAnswer);
    return true;
  }
  return false;
}

// Edits Termios in place: only the bits named below change, so flags from an earlier
// Fetch_Settings are kept.
void TSerialPort::Settings_To_Termios(const TDCB& Settings, struct termios& Termios) {
  // Raw mode.
  Termios.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  Termios.c_oflag &= ~OPOST;
  Termios.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  Termios.c_cflag &= ~(CSIZE | PARENB);
  Termios.c_cflag |= CS8;
  // VMIN 1 with VTIME 0 makes a read wait for at least one byte.
  Termios.c_cc[VMIN] = 1;
  Termios.c_cc[VTIME] = 0;

  // CLOCAL ignores the carrier line; HUPCL drops the modem lines when the last descriptor closes.
  Termios.c_cflag |= CREAD | CLOCAL | HUPCL;
  if (Settings.Flags & DCB_Rts_Handshake)
    Termios.c_cflag |= CRTSCTS;
  else
    Termios.c_cflag &= ~CRTSCTS;
  // DCB_Out_X alone switches both directions of software flow; DCB_In_X is not consulted.
  if (Settings.Flags & DCB_Out_X)
    Termios.c_iflag |= IXON | IXOFF | IXANY;
  else
    Termios.c_iflag &= ~(IXON | IXOFF | IXANY);

  Termios.c_cflag &= ~CSIZE;
  switch (Settings.Byte_Size) {
    case 5: Termios.c_cflag |= CS5; break;
    case 6: Termios.c_cflag |= CS6; break;
    case 7: Termios.c_cflag |= CS7; break;
    case 8: Termios.c_cflag |= CS8; break;
    default: break;
  }

  if (Settings.Flags & DCB_Parity_Check)
    Termios.c_cflag |= PARENB;
  else
    Termios.c_cflag &= ~PARENB;
  // Only odd (1) and even (2) touch PARODD; mark (3) and space (4) keep whatever PARODD held.
  if (Settings.Parity == 1) Termios.c_cflag |= PARODD;
  if (Settings.Parity == 2) Termios.c_cflag &= ~PARODD;

  if (Settings.Stop_Bits > 0)
    Termios.c_cflag |= CSTOPB;
  else
    Termios.c_cflag &= ~CSTOPB;

  speed_t code = B0;
  for (const Rate& r : Rate_Table)
    if (r.Bits_Per_Second == Settings.Baud_Rate) {
      code = r.Code;
      break;
    }
  // An unlisted rate writes B0, which termios treats as a request to hang up.
  Termios.c_cflag = (Termios.c_cflag & ~Speed_Mask) | code;
}

// Lossy: one termios flag sets or clears both DCB flags of a pair, and Parity reads back as 1 or 2
// even with PARENB off.
void TSerialPort::Termios_To_Settings(const struct termios& Termios, TDCB& Settings) {
  Settings.Baud_Rate = 0;
  for (const Rate& r : Rate_Table)
    if (r.Code == (Termios.c_cflag & Speed_Mask)) {
      Settings.Baud_Rate = r.Bits_Per_Second;
      break;
    }
  if (Termios.c_cflag & CRTSCTS)
    Settings.Flags |= DCB_Rts_Handshake | DCB_Cts_Flow;
  else
    Settings.Flags &= ~(DCB_Rts_Handshake | DCB_Cts_Flow);
  if (Termios.c_iflag & IXOFF)
    Settings.Flags |= DCB_Out_X | DCB_In_X;
  else
    Settings.Flags &= ~(DCB_Out_X | DCB_In_X);
  switch (Termios.c_cflag & CSIZE) {
    case CS5: Settings.Byte_Size = 5; break;
    case CS6: Settings.Byte_Size = 6; break;
    case CS7: Settings.Byte_Size = 7; break;
    default: Settings.Byte_Size = 8; break;
  }
  if (Termios.c_cflag & PARENB)
    Settings.Flags |= DCB_Parity_Check;
  else
    Settings.Flags &= ~DCB_Parity_Check;
  Settings.Parity = (Termios.c_cflag & PARODD) ? 1 : 2;
  // One stop bit reads back as 0, so Configure_Line's Stop value 1 returns as 2.
  Settings.Stop_Bits = (Termios.c_cflag & CSTOPB) ? 2 : 0;
}

// --- Lock file -------------------------------------------------------------

std::string TSerialPort::Lock_File_Path() {
  // Example: "/dev/ttyUSB0" gives /var/lock/LCK..ttyUSB0; a name without "/dev/" is used whole.
  size_t at = Device_Name.find("/dev/");
  return std::string(Lock_Dir) + "/LCK.." + (at == std::string::npos ? Device_Name : Device_Name.substr(at + 5));
}

void TSerialPort::Write_Lock_File(int32_t Pid) {
  // Failures are ignored: a port still opens where /var/lock is not writable.
  Serial_Util::Write_Lock(Lock_File_Path(), Pid, true);
}

// Reads one block of up to 256 bytes and keeps its first line, trimmed of blanks and CR: "
// 1234\n" yields 1234, an empty or non-numeric file -1. O_NOFOLLOW makes a symbolic link fail to
// open, and so throw.
int32_t TSerialPort::Read_Lock_Pid() {
  const std::string path = Lock_File_Path();
  qjv::posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) throw std::system_error(errno, std::generic_category(), "lock file " + path + ": cannot open");
  char buf[256];
  const ssize_t n = qjv::posix::RetryInterrupted([&] { return ::read(fd.get(), buf, sizeof buf); });
  if (n < 0) throw std::system_error(errno, std::generic_category(), "lock file " + path + ": cannot read");
  std::string_view line(buf, static_cast<size_t>(n));
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return Number_Or_Minus_One(line);
}

// Creates the lock when absent, judges an existing one, or replaces one whose owner is gone. Only
// an exclusive create writes the file, so of two racing processes one gets Exists and falls back
// to judging. A write failing for any other reason still returns true, so the port opens unlocked.
bool TSerialPort::Lock_Port() {
  const int32_t pid = static_cast<int32_t>(::getpid());
  struct stat st {};
  if (::stat(Lock_Dir, &st) != 0 || !S_ISDIR(st.st_mode)) ::mkdir(Lock_Dir, 0777);

  const std::string path = Lock_File_Path();
  // lstat examines the entry itself, so a link planted under the lock name counts as present and
  // is judged.
  if (::lstat(path.c_str(), &st) != 0) {
    // Lost a race to another process creating it: judge its lock below.
    if (Serial_Util::Write_Lock(path, pid, false) != Lock_Write::Exists) return true;
  }

  int32_t owner;
  try {
    owner = Read_Lock_Pid();
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory)  // its owner just removed it
      return Serial_Util::Write_Lock(path, pid, false) != Lock_Write::Exists;
    // A lock we cannot read may well be live: leave it and refuse the port.
    Write_Log(Log_Level::Port_Entry, std::string("++") + e.what());
    return false;
  }
  // getsid(0) would ask about ourselves; a pid of 0 or below names no owner.
  if (owner > 0 && ::getsid(owner) != -1) return false;

  ::unlink(path.c_str());
  // Exists here means another process created its lock after the unlink, and the port is refused.
  return Serial_Util::Write_Lock(path, pid, false) != Lock_Write::Exists;
}

void TSerialPort::Unlock_Port() { ::unlink(Lock_File_Path().c_str()); }

// --- Connect, close, line settings -----------------------------------------

void TSerialPort::Connect(const std::string& Port) {
  if (Port_Active) {
    Set_Error_And_Raise(ErrAlreadyInUse);
    return;
  }
  LineBuffer.clear();
  Device_Name = Port;
  Parse_Com_Nr(Port);
  // A parsed number overrides the given path: "COM52" and "/dev/ttyACM2" both give 52 and open
  // /dev/ttyACM2.
  if (FCom_Nr != -1) {
    if (FCom_Nr >= First_ACM)
      Device_Name = "/dev/ttyACM" + std::to_string(FCom_Nr - First_ACM);
    else if (FCom_Nr >= First_VCP)
      Device_Name = "/dev/ttyUSB" + std::to_string(FCom_Nr - First_VCP);
    else
      Device_Name = "/dev/ttyS" + std::to_string(FCom_Nr);
  }

  if (LinuxLock && !Lock_Port()) {
    Set_Error_And_Raise(ErrAlreadyOwned);
    return;
  }

  int fd = -1;
  int open_errno = 0;
  try {
    Write_Log(Log_Level::Usb_Event, "About to Open " + Device_Name);
    // O_NOCTTY: a session leader must never get the keypad as its controlling
    // terminal (it would be sent SIGHUP when the keypad is unplugged).
    fd = ::open(Device_Name.c_str(), O_RDWR | O_DSYNC | O_NOCTTY | O_CLOEXEC, 0666);
    open_errno = errno;
    Write_Log(Log_Level::Usb_Event, "serial.Connect fpOpen(" + Device_Name + ")=" + std::to_string(fd));
  } catch (...) {
    // The log failed: leave nothing open or locked behind the exception.
    if (fd != -1) ::close(fd);
    if (LinuxLock) Unlock_Port();
    throw;
  }
  Handle = fd;
  // Restored because the log call may have changed errno before Check_Result reads it.
  errno = open_errno;
  Check_Result(Handle);
  // A failed open releases the lock just taken before anything is raised.
  if (Last_Error != 0 && LinuxLock) Unlock_Port();
  Raise_If_Error();
  if (Last_Error != 0) return;

  Set_Error(0);
  if (!Lines_Ready()) {
    Set_Error(ErrNoDeviceAnswer);
    ::close(Handle);  // Linux frees the descriptor even when close is interrupted
    if (LinuxLock) Unlock_Port();
    Handle = -1;
    FCom_Nr = -1;
  } else {
    // Active before the line calls so that, if one raises, Close_Port and the destructor still
    // release the lock.
    Port_Active = true;
    Set_RTS_Line(true);
    Set_DTR_Line(true);
    Discard_Buffers();
  }
  // Without RaiseExcept a missing device answer still reaches HR_Connect, with Last_Error set.
  Raise_If_Error();
  Report_Status(HR_Connect, Device_Name);
}

void TSerialPort::Close_Port() {
  // Closing always completes: errors on the way are overwritten by the final
  // success anyway, so they are not raised half-way with the device still open.
  const bool raise = RaiseExcept;
  RaiseExcept = false;
  if (Handle != -1) {
    Discard_Buffers();
    Set_RTS_Line(false);
    Set_DTR_Line(false);
    ::close(Handle);
  }
  if (Port_Active) {
    if (LinuxLock) Unlock_Port();
    Port_Active = false;
  }
  Handle = -1;
  FCom_Nr = -1;
  Set_Error(0);
  RaiseExcept = raise;
  Report_Status(HR_SerialClose, Device_Name);
}

void TSerialPort::Configure_Line(int32_t Baud, int32_t Bits, char Parity, int32_t Stop, bool Soft_Flow,
                                 bool Hard_Flow) {
  Line_Settings = TDCB{};
  Line_Settings.Record_Size = sizeof(TDCB);
  Line_Settings.Baud_Rate = static_cast<uint32_t>(Baud);
  Line_Settings.Byte_Size = static_cast<uint8_t>(Bits);
  Line_Settings.Stop_Bits = static_cast<uint8_t>(Stop);
  switch (Parity) {
    case 'N': case 'n': Line_Settings.Parity = 0; break;
    case 'O': case 'o': Line_Settings.Parity = 1; break;
    case 'E': case 'e': Line_Settings.Parity = 2; break;
    case 'M': case 'm': Line_Settings.Parity = 3; break;
    case 'S': case 's': Line_Settings.Parity = 4; break;
    default: Line_Settings.Parity = 0; break;
  }
  Line_Settings.Xon_Char = 17;
  Line_Settings.Xoff_Char = 19;
  // With the default Rx_Queue_Size of 4096 both limits are 1024.
  Line_Settings.Xon_Limit = static_cast<uint16_t>(Rx_Queue_Size / 4);
  Line_Settings.Xoff_Limit = static_cast<uint16_t>(Rx_Queue_Size / 4);
  // Example: (9600, 8, 'E', 0, false, true) gives Binary, Cts_Flow, Rts_Handshake, Dtr_Enable and
  // Parity_Check, 0x2017, which Apply_Settings turns into 9600 baud, CS8, even parity, one stop
  // bit and CRTSCTS.
  int32_t flags = DCB_Binary;
  if (Soft_Flow) flags |= DCB_Out_X | DCB_In_X;
  if (Hard_Flow)
    flags |= DCB_Cts_Flow | DCB_Rts_Handshake;
  else
    flags |= DCB_Rts_Enable;
  flags |= DCB_Dtr_Enable;
  if (Line_Settings.Parity > 0) flags |= DCB_Parity_Check;
  Line_Settings.Flags = flags;
  Apply_Settings();
}

void TSerialPort::Apply_Settings() {
  // Built on the last Terminal_Settings, so calling Fetch_Settings first keeps other driver flags.
  Settings_To_Termios(Line_Settings, Terminal_Settings);
  Check_Result(::tcsetattr(Handle, TCSANOW, &Terminal_Settings));
  Raise_If_Error();
}

void TSerialPort::Fetch_Settings() {
  Check_Result(::tcgetattr(Handle, &Terminal_Settings));
  Raise_If_Error();
  Termios_To_Settings(Terminal_Settings, Line_Settings);
}

void TSerialPort::Drain_Output() {
  Check_Result(::tcdrain(Handle));
  Raise_If_Error();
}

void TSerialPort::Discard_Buffers() {
  Check_Result(::tcflush(Handle, TCIOFLUSH));
  LineBuffer.clear();
  Raise_If_Error();
}

// --- Errors ----------------------------------------------------------------

int32_t TSerialPort::Check_Result(int32_t Result) {
  // Only -1 fails; any other result, such as a new descriptor, clears the error.
  Set_Error(Result == -1 ? errno : 0);
  return Last_Error;
}

void TSerialPort::Set_Error(int32_t Code) {
  Last_Error = Code;
  Last_Error_Text = GetErrorDesc(Code);
}

void TSerialPort::Raise_If_Error() {
  if (RaiseExcept && Last_Error != 0) throw ESerialPortError(Last_Error, GetErrorDesc(Last_Error));
}

void TSerialPort::Set_Error_And_Raise(int32_t Code) {
  Set_Error(Code);
  Raise_If_Error();
}

// Codes 10000 to 10003 are ErrOverrun to ErrTxFull; other unknown codes are described as errno
// values.
std::string TSerialPort::GetErrorDesc(int32_t Code) {
  switch (Code) {
    case 0: return "OK";
    case ErrAlreadyOwned: return "Port owned by other process";
    case ErrAlreadyInUse: return "Instance already in use";
    case ErrWrongParameter: return "Wrong paramter at call";
    case ErrPortNotOpen: return "Instance not yet connected";
    case ErrNoDeviceAnswer: return "No device answer detected";
    case ErrMaxBuffer: return "Maximal buffer length exceeded";
    case ErrTimeout: return "Timeout during operation";
    case ErrReadFailed: return "Reading of data failed";
    case ErrFrame: return "Receive framing error";
    case 10000: return "Receive Overrun Error";
    case 10001: return "Receive Queue overflow";
    case 10002: return "Receive Parity Error";
    case 10003: return "Tranceive Queue is full";
    default: return std::generic_category().message(Code);
  }
}

std::string TSerialPort::Version_Text() { return "TSerialPort V2.2"; }
