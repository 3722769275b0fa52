// TSerialPort's data transfer: sending, timed and line reading, counted
// blocks, streams, modem commands, waits and the bandwidth limit.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>
#include <thread>

#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "device/serial_port.h"
#include "posix/posix.h"

using Serial_Util::Elapsed;
using Serial_Util::Tick;

namespace {

// Piece size for streams: Send_Stream_Rest reads at most this much per send, and Recv_Stream_Sized
// receives whole pieces of this size and then the remainder. For example, a Size of 20000 is
// received as 8192, 8192 and then 3616 bytes.
constexpr int32_t Stream_Chunk = 8192;

// Remaining bytes of a seekable stream (size - position); 0 when it cannot seek.
int64_t Stream_Rest(std::istream& Stream) {
  // tellg gives -1 when the stream has failed or cannot report a position. The seek back to pos
  // afterwards leaves the caller's read position where it was, so the bytes just measured are
  // still the ones read next. A 100-byte stream at position 30 gives 70.
  const std::streampos pos = Stream.tellg();
  if (pos == std::streampos(-1)) return 0;
  Stream.seekg(0, std::ios::end);
  const std::streampos end = Stream.tellg();
  Stream.seekg(pos);
  return end == std::streampos(-1) ? 0 : std::max<int64_t>(0, static_cast<int64_t>(end - pos));
}

// What is left of a timeout after one pass that began at T0.
int32_t Remaining(int32_t Timeout, uint32_t T0) {
  // The subtraction is done in 64 bits and clamped to INT32_MIN, so a timeout that is already very
  // negative cannot wrap around to a large positive one. For example, Timeout 1000 with 300 ms
  // gone gives 700.
  return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, int64_t{Timeout} - Elapsed(T0, Tick())));
}

}  // namespace

// --- Sending ---------------------------------------------------------------

int32_t TSerialPort::Send_Data(const void* Buffer, int32_t Length) {
  // When Port_Not_Ready reports true, nothing is limited, toggled or written, and 0 is returned.
  if (Port_Not_Ready()) return 0;
  // The wait here serves out the time the previous send earned. This send's Length then sets how
  // long the next send must wait.
  Apply_Bandwidth_Limit(Length, Max_Send_Rate, Next_Send_Tick);
  // In RTS toggle mode, output already queued is drained before RTS is raised for this write.
  // After the write, the output is drained again and the port is polled for writability for up to
  // 255 ms before RTS drops. This way the line falls only after this write's bytes have left.
  if (Rts_Toggle) {
    Drain_Output();
    Set_RTS_Line(true);
  }
  // A negative length writes nothing rather than reaching the kernel as a huge count.
  const size_t count = Length > 0 ? static_cast<size_t>(Length) : 0;
  const ssize_t written = qjv::posix::RetryInterrupted([&] { return ::write(Handle, Buffer, count); });
  // The raw count, which is -1 when the write fails, goes to Check_Result and to the status
  // report, and is also returned unchanged.
  const int32_t result = static_cast<int32_t>(written);
  Check_Result(result);
  if (Rts_Toggle) {
    Drain_Output();
    Wait_Writable(255);
    Set_RTS_Line(false);
  }
  Raise_If_Error();
  Report_Status(HR_WriteCount, std::to_string(result));
  return result;
}

void TSerialPort::Send_One_Byte(uint8_t Data) { Send_Data(&Data, 1); }

void TSerialPort::Send_Text(const std::string& Data) { Send_Data(Data.data(), static_cast<int32_t>(Data.size())); }

// Bytes go out least significant first (little-endian). For example, 0x01020304 is sent as 04 03
// 02 01, the layout Recv_Int32 reads back.
void TSerialPort::Send_Int32(int32_t Data) {
  const uint32_t v = static_cast<uint32_t>(Data);
  const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 24)};
  Send_Data(bytes, 4);
}

// A counted block is a 4-byte little-endian length followed by the bytes themselves. "hi" is sent
// as 02 00 00 00 'h' 'i'. Recv_Counted_Block undoes this.
void TSerialPort::Send_Counted_Block(const std::string& Data) {
  Send_Int32(static_cast<int32_t>(Data.size()));
  Send_Text(Data);
}

// Sends only as many bytes as Stream_Rest measured up front, so a stream that cannot seek sends
// nothing.
void TSerialPort::Send_Stream_Rest(std::istream& Stream) {
  const int64_t rest = Stream_Rest(Stream);
  int64_t sent = 0;
  std::string chunk;
  while (sent < rest) {
    chunk.resize(static_cast<size_t>(std::min<int64_t>(rest - sent, Stream_Chunk)));
    Stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = Stream.gcount();
    // A stream that yields fewer bytes than measured ends the loop early instead of sending empty
    // pieces.
    if (got <= 0) break;
    chunk.resize(static_cast<size_t>(got));
    Send_Text(chunk);
    sent += got;
  }
}

// The count is measured first, and Stream_Rest puts the read position back, so the header
// describes exactly the bytes Send_Stream_Rest sends next. The count is cut to 32 bits.
void TSerialPort::Send_Stream_Counted(std::istream& Stream) {
  Send_Int32(static_cast<int32_t>(Stream_Rest(Stream)));
  Send_Stream_Rest(Stream);
}

// Swapping the bytes and then sending them little-endian puts the count on the wire most
// significant byte first. A count of 0x102 is sent as 00 00 01 02.
void TSerialPort::Send_Stream_Counted_BE(std::istream& Stream) {
  Send_Int32(static_cast<int32_t>(Serial_Util::Swap_Bytes(static_cast<uint32_t>(Stream_Rest(Stream)))));
  Send_Stream_Rest(Stream);
}

// --- Receiving -------------------------------------------------------------

int32_t TSerialPort::Recv_Data(void* Buffer, int32_t Length) {
  if (Port_Not_Ready()) return 0;
  // Receiving uses its own rate and its own target tick, separate from sending. As with Send_Data,
  // a length of zero or less reads nothing.
  Apply_Bandwidth_Limit(Length, Max_Recv_Rate, Next_Recv_Tick);
  const size_t count = Length > 0 ? static_cast<size_t>(Length) : 0;
  const ssize_t got = qjv::posix::RetryInterrupted([&] { return ::read(Handle, Buffer, count); });
  const int32_t result = static_cast<int32_t>(got);
  Check_Result(result);
  Raise_If_Error();
  Report_Status(HR_ReadCount, std::to_string(result));
  return result;
}

// FIONREAD gives the number of bytes the kernel holds unread for this descriptor.
int32_t TSerialPort::Bytes_Waiting() {
  int n = 0;
  Check_Result(::ioctl(Handle, FIONREAD, &n));
  // When the ioctl failed, Check_Result has set Last_Error, and the count is forced to 0 whatever
  // ended up in n.
  if (Last_Error != 0) n = 0;
  Raise_If_Error();
  return n;
}

int32_t TSerialPort::Bytes_Waiting_Total() {
  // LineBuffer holds bytes already taken from the kernel but not yet handed out. While it has any,
  // only its size is reported; the kernel's count is not added.
  return LineBuffer.empty() ? Bytes_Waiting() : static_cast<int32_t>(LineBuffer.size());
}

int32_t TSerialPort::Bytes_Unsent() {
  Set_Error(0);
  return 0;
}

// Returns, in order of preference, whatever LineBuffer holds, else the bytes waiting now, else
// whatever arrives within Timeout. A Timeout of -1 waits with no limit, and 0 only checks.
std::string TSerialPort::Recv_Available(int32_t Timeout) {
  std::string result;
  if (Port_Not_Ready()) return result;
  Set_Error(0);
  if (!LineBuffer.empty()) {
    // Swapping hands the whole buffer over and leaves LineBuffer empty in one step.
    result.swap(LineBuffer);
  } else {
    ::sched_yield();
    auto read_waiting = [&](int32_t n) {
      result.resize(static_cast<size_t>(n));
      const int32_t got = Recv_Data(result.data(), n);
      // A failed read delivered nothing: hand out no bytes at all.
      result.resize(got > 0 ? static_cast<size_t>(got) : 0);
    };
    // When bytes are already waiting they are read at once, without polling first.
    int32_t n = Bytes_Waiting();
    if (n > 0) {
      read_waiting(n);
    } else if (Wait_Readable(Timeout)) {
      n = Bytes_Waiting();
      if (n == 0)
        Set_Error(ErrTimeout);  // readable without data, as after a hang-up
      else
        read_waiting(n);
    } else {
      // Nothing became readable within Timeout.
      Set_Error(ErrTimeout);
    }
  }
  Raise_If_Error();
  return result;
}

// Gathers up to Length bytes, handing them to Put(data, count) as they come;
// the rest of the last arrival goes to LineBuffer. Storage grows only with data
// that has actually arrived, whatever length the caller (or a peer's count) asks.
template <class Sink>
int32_t TSerialPort::Gather_Timed(int32_t Length, int32_t Timeout, Sink&& Put) {
  int32_t gathered = 0;
  std::string s;
  size_t taken = 0;
  for (;;) {
    const uint32_t t0 = Tick();
    s = Recv_Available(Timeout);
    // Only what is still wanted is taken from the arrival; the tail goes to LineBuffer below. For
    // example, with Length 10, 6 gathered and 7 bytes arriving, 4 are taken and 3 are kept.
    taken = std::min<size_t>(s.size(), static_cast<size_t>(std::max(0, Length - gathered)));
    Put(s.data(), taken);
    gathered += static_cast<int32_t>(taken);
    // On an error, the bytes gathered so far are still counted in the returned total.
    if (Last_Error != 0) break;
    if (gathered >= Length) break;
    // With InterPacketTimeout set, each arrival gets the full Timeout again. Otherwise Timeout is
    // a budget for the whole call: 1000 ms with a first pass taking 400 leaves 600 for the next
    // pass.
    if (!InterPacketTimeout) {
      Timeout = Remaining(Timeout, t0);
      if (Timeout <= 0) {
        Set_Error(ErrTimeout);
        break;
      }
    }
  }
  // Recv_Available emptied LineBuffer when it handed out s, so this assignment keeps just the part
  // of the last arrival that was not taken.
  LineBuffer = s.substr(taken);
  return gathered;
}

// Buffer must hold Length bytes. The return value is the number gathered, which falls short of
// Length on a timeout or error.
int32_t TSerialPort::Recv_Data_Timed(void* Buffer, int32_t Length, int32_t Timeout) {
  if (Port_Not_Ready()) return 0;
  Set_Error(0);
  auto* out = static_cast<uint8_t*>(Buffer);
  int32_t at = 0;
  return Gather_Timed(Length, Timeout, [&](const char* data, size_t count) {
    if (count > 0) std::memcpy(out + at, data, count);
    at += static_cast<int32_t>(count);
  });
}

// The result is all or nothing: either exactly Length bytes, or an empty string with Last_Error
// set. Bytes taken before a failure are not put back. A Length of zero or less reads nothing.
std::string TSerialPort::Recv_Text_Timed(int32_t Length, int32_t Timeout) {
  std::string result;
  if (Port_Not_Ready()) return result;
  Set_Error(0);
  if (Length > 0) {
    Gather_Timed(Length, Timeout, [&](const char* data, size_t count) { result.append(data, count); });
    if (Last_Error != 0) result.clear();  // a short read is dropped
  }
  return result;
}

// A received zero byte and a failure both return 0; only Last_Error tells them apart.
uint8_t TSerialPort::Recv_One_Byte(int32_t Timeout) {
  uint8_t result = 0;
  if (Port_Not_Ready()) return result;
  Set_Error(0);
  if (LineBuffer.empty()) LineBuffer = Recv_Available(Timeout);
  if (Last_Error == 0 && !LineBuffer.empty()) {
    result = static_cast<uint8_t>(LineBuffer[0]);
    LineBuffer.erase(0, 1);
  }
  Raise_If_Error();
  return result;
}

std::string TSerialPort::Recv_Until(int32_t Timeout, const std::string& Terminator) {
  std::string result;
  if (Port_Not_Ready()) return result;
  Set_Error(0);
  // An empty terminator returns an empty string without reading anything.
  if (Terminator.empty()) return result;
  size_t end_length = Terminator.size();
  // With conversion on, a CR, an LF, CR LF or LF CR each ends a line. Pending_CR and Pending_LF
  // outlive the call. For example, arrivals "ab\r" and then "\ncd\r\n" give "ab" and then "cd":
  // the leading LF of the second arrival is dropped.
  const bool convert = ConvertLineEnd && Terminator == "\r\n";
  std::string s;
  size_t found = std::string::npos;
  for (;;) {
    const uint32_t t0 = Tick();
    s += Recv_Available(Timeout);
    if (Last_Error != 0) break;
    found = std::string::npos;
    if (!s.empty()) {
      if (convert) {
        // The LF of a CR LF split across two arrivals is no empty line.
        if (Pending_CR && s[0] == '\n')
          s.erase(0, 1);
        else if (Pending_LF && s[0] == '\r')
          s.erase(0, 1);
        Pending_CR = Pending_LF = false;
        found = s.find_first_of("\r\n");
        if (found != std::string::npos) {
          // A line end is two characters only when the partner character follows directly;
          // otherwise the lone character is remembered, so its partner can be dropped if it starts
          // the next arrival.
          const char other = s[found] == '\r' ? '\n' : '\r';
          if (found + 1 < s.size() && s[found + 1] == other) {
            end_length = 2;
          } else {
            end_length = 1;
            (s[found] == '\r' ? Pending_CR : Pending_LF) = true;
          }
        }
      } else {
        found = s.find(Terminator);
        end_length = Terminator.size();
      }
    }
    // The limit is checked against everything gathered, even when a terminator was found. In that
    // case the line is still cut out below, but ErrMaxBuffer is set, so Recv_Line returns an empty
    // string.
    if (MaxLineLength != 0 && s.size() > static_cast<size_t>(MaxLineLength)) {
      Set_Error(ErrMaxBuffer);
      break;
    }
    if (found != std::string::npos) break;
    if (!InterPacketTimeout) {
      Timeout = Remaining(Timeout, t0);
      if (Timeout <= 0) {
        Set_Error(ErrTimeout);
        break;
      }
    }
  }
  // Without a terminator, for example on a timeout, all gathered bytes go back to LineBuffer for
  // the next call.
  if (found != std::string::npos) {
    result = s.substr(0, found);
    s.erase(0, found + end_length);
  }
  LineBuffer = s;
  Raise_If_Error();
  return result;
}

std::string TSerialPort::Recv_Line(int32_t Timeout) {
  std::string s = Recv_Until(Timeout, "\r\n");
  return Last_Error == 0 ? s : std::string();
}

// Rebuilds the value from the highest-addressed byte down, so s[0] becomes the low byte.
// "\x04\x03\x02\x01" gives 0x01020304.
int32_t TSerialPort::Recv_Int32(int32_t Timeout) {
  const std::string s = Recv_Text_Timed(4, Timeout);
  if (Last_Error != 0 || s.size() < 4) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

std::string TSerialPort::Recv_Counted_Block(int32_t Timeout) {
  // A received length of zero or below gives an empty string without any further read.
  const int32_t length = Recv_Int32(Timeout);
  return Last_Error == 0 ? Recv_Text_Timed(length, Timeout) : std::string();
}

// Ends only when Recv_Available sets Last_Error, for example with ErrTimeout once Timeout passes
// with nothing arriving. That error stays in Last_Error for the caller.
void TSerialPort::Recv_Stream_Until_Error(std::ostream& Stream, int32_t Timeout) {
  do {
    const std::string s = Recv_Available(Timeout);
    if (Last_Error == 0) Stream.write(s.data(), static_cast<std::streamsize>(s.size()));
  } while (Last_Error == 0);
}

// Full pieces are received first, then the remainder. After an error, earlier pieces are already
// written and the rest is skipped. A Size of zero or below receives nothing.
void TSerialPort::Recv_Stream_Sized(std::ostream& Stream, int32_t Timeout, int32_t Size) {
  for (int32_t i = 0; i < Size / Stream_Chunk; ++i) {
    const std::string s = Recv_Text_Timed(Stream_Chunk, Timeout);
    if (Last_Error != 0) return;
    Stream.write(s.data(), static_cast<std::streamsize>(s.size()));
  }
  if (Size % Stream_Chunk > 0) {
    const std::string s = Recv_Text_Timed(Size % Stream_Chunk, Timeout);
    if (Last_Error != 0) return;
    Stream.write(s.data(), static_cast<std::streamsize>(s.size()));
  }
}

void TSerialPort::Recv_Stream_Counted(std::ostream& Stream, int32_t Timeout) {
  const int32_t size = Recv_Int32(Timeout);
  if (Last_Error == 0) Recv_Stream_Sized(Stream, Timeout, size);
}

void TSerialPort::Recv_Stream_Counted_BE(std::ostream& Stream, int32_t Timeout) {
  // The count is read little-endian and swapped, which undoes Send_Stream_Counted_BE.
  const int32_t size = static_cast<int32_t>(Serial_Util::Swap_Bytes(static_cast<uint32_t>(Recv_Int32(Timeout))));
  if (Last_Error == 0) Recv_Stream_Sized(Stream, Timeout, size);
}

// --- Waiting, line control, modem ------------------------------------------

bool TSerialPort::Wait_For(short Events, int32_t Timeout, THookSerialReason Reason) {
  int n;
  if (Handle < 0) {
    // No descriptor to wait on: fail at once instead of sleeping (forever, at -1).
    errno = EBADF;
    n = -1;
  } else if (Timeout < -1) {
    errno = EINVAL;
    n = -1;
  } else {
    struct pollfd p {Handle, Events, 0};
    n = ::poll(&p, 1, Timeout);
    // POLLNVAL means the descriptor is not open, so it counts as a failure rather than as
    // readiness.
    if (n > 0 && (p.revents & POLLNVAL)) {
      errno = EBADF;
      n = -1;
    }
  }
  Check_Result(n);
  if (Last_Error != 0) n = 0;
  // A poll timeout leaves n at 0 and returns false. The status is reported only when the port is
  // ready.
  const bool result = n > 0;
  Raise_If_Error();
  if (result) Report_Status(Reason, "");
  return result;
}

bool TSerialPort::Wait_Readable(int32_t Timeout) { return Wait_For(POLLIN, Timeout, HR_CanRead); }

bool TSerialPort::Wait_Writable(int32_t Timeout) { return Wait_For(POLLOUT, Timeout, HR_CanWrite); }

// Bytes already in LineBuffer count as readable without polling the port.
bool TSerialPort::Wait_Readable_Buffered(int32_t Timeout) { return !LineBuffer.empty() || Wait_Readable(Timeout); }

void TSerialPort::Set_RTS_Toggle(bool On) {
  Set_Error(0);
  Rts_Toggle = On;
  // Turning the toggle on lowers RTS at once, so that from then on Send_Data raises it only around
  // each write.
  if (On) Set_RTS_Line(false);
}

void TSerialPort::Send_Break(int32_t Duration) { Check_Result(::ioctl(Handle, TCSBRK, Duration)); }

std::string TSerialPort::Modem_Exchange(const std::string& Value, int32_t Timeout, bool Dialling) {
  std::string result;
  At_Result = false;
  // Restore puts ConvertLineEnd back on every way out of this function, so the forced conversion
  // below does not outlast the exchange.
  struct Restore {
    bool& flag;
    bool saved;
    ~Restore() { flag = saved; }
  } restore{ConvertLineEnd, ConvertLineEnd};
  // Conversion lets replies ending in CR, LF or both be split into lines.
  ConvertLineEnd = true;

  Send_Text(Value + "\r");
  for (;;) {
    const std::string line = Recv_Line(Timeout);
    // A line equal to the command is the modem's echo and is skipped. Every other line, including
    // an empty one, is kept with CR LF added.
    if (line != Value) result += line + "\r\n";  // skip the modem's echo
    if (Dialling) {
      // rfind at position 0 is a prefix test, so "CONNECT 9600" also counts as connected.
      if (line.rfind("CONNECT", 0) == 0) {
        At_Result = true;
        break;
      }
      if (line == "NO CARRIER" || line == "ERROR" || line == "BUSY" || line == "NO DIALTONE") break;
    } else {
      if (line == "OK") {
        At_Result = true;
        break;
      }
      if (line == "ERROR") break;
    }
    // After an error (a timeout, for example) At_Result stays false, and the lines gathered so far
    // are returned.
    if (Last_Error != 0) break;
  }
  return result;
}

std::string TSerialPort::Modem_Command(const std::string& Value) { return Modem_Exchange(Value, AtTimeout, false); }

std::string TSerialPort::Modem_Connect(const std::string& Value) {
  // Dialling waits 90 times the command timeout, computed in 64 bits and capped. AtTimeout 1000
  // gives 90000 ms.
  const int64_t timeout = std::min<int64_t>(INT32_MAX, int64_t{90} * AtTimeout);
  return Modem_Exchange(Value, static_cast<int32_t>(timeout), true);
}

// --- Bandwidth limit -------------------------------------------------------

void TSerialPort::Apply_Bandwidth_Limit(int32_t Length, int32_t Max_Rate, uint32_t& Next_Tick) {
  // A rate of zero or less means no limit. The rate is in bytes per second.
  if (Max_Rate <= 0) return;
  // The signed difference keeps a stale target from before a tick wrap from
  // turning into a sleep of weeks.
  const int32_t wait = static_cast<int32_t>(Next_Tick - Tick());
  if (wait > 0) {
    Report_Status(HR_Wait, std::to_string(wait));
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
  // For example, 100 bytes at 1000 bytes per second give 100 ms, so the next call waits until 100
  // ms after this one. 1 byte at 3000 per second truncates to 0 ms, which means no wait.
  const double ms = static_cast<double>(Length) / Max_Rate * 1000.0;
  Next_Tick = Tick() + static_cast<uint32_t>(static_cast<int64_t>(std::trunc(ms)));
}

void TSerialPort::Set_Bandwidth_Limit(int32_t Rate) {
  // One call sets the same limit for both directions.
  Max_Send_Rate = Rate;
  Max_Recv_Rate = Rate;
}
