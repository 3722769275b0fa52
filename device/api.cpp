// The flat API. The port number is only logged; every entry works on the one
// port the library itself opened. No exception crosses an entry: a log line
// that cannot be written is dropped, also one of the port operations an entry
// calls, so a broken log never keeps a key byte from the program.
#include "device/api.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "device/log.h"
#include "device/serial_port.h"
#include "device/startup.h"
#include "device/u_serial.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr char Dll_Version[] = "Serial V2.2 64bits";

std::string Num(int32_t N) { return std::to_string(N); }

// An address as the log shows it: upper-case hexadecimal, every nibble.
std::string Address(const void* P) {
  char Buf[2 * sizeof(void*) + 1];
  std::snprintf(Buf, sizeof Buf, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)), reinterpret_cast<uintptr_t>(P));
  return Buf;
}

}  // namespace

bool Open_Comm_Rs(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  return U_serial::Is_Comm_Open();
}

int32_t Get_Data_Rs(int32_t /*Port*/, uint8_t* Dest, int32_t Count) {
  Log_Failures_Dropped Drop;
  Write_Log_No_Throw(Log_Level::Api_Entry, "->Get_Data_Rs");
  int32_t Result = 0;
  if (Count > 0) {
    Guard G(U_serial::Port_Guard);
    try {
      // Never more than the receive buffer holds, whatever the caller asks.
      Result = U_serial::Read_Comm(std::min<int32_t>(Count, U_serial::Rx_Buffer_Size));
    } catch (...) {
      Result = 0;
    }
    if (Result > 0) std::memcpy(Dest, U_serial::Rx_Buffer, static_cast<size_t>(Result));
  }
  Write_Log_No_Throw(Log_Level::Api_Result, "<-Get_Data_Rs(buf," + Num(Count) + ")=" + Num(Result));
  return Result;
}

void send_data_rs(int32_t Port, uint8_t Value) {
  Log_Failures_Dropped Drop;
  Write_Log_No_Throw(Log_Level::Api_Entry, "->send_data_rs");
  {
    Guard G(U_serial::Port_Guard);
    U_serial::Tx_Buffer[0] = Value;
    U_serial::Write_Comm(1);
  }
  Write_Log_No_Throw(Log_Level::Api_Result, "<-send_data_rs(" + Num(Port) + "," + Num(Value) + ")");
}

void send_buffer_rs(int32_t Port, const uint8_t* Source, int32_t Length) {
  Log_Failures_Dropped Drop;
  Write_Log_No_Throw(Log_Level::Api_Entry, "->send_buffer_rs");
  {
    // The data and the zero after it must fit the transmit buffer.
    int32_t N = std::clamp<int32_t>(Length, 0, U_serial::Tx_Buffer_Size - 1);
    Guard G(U_serial::Port_Guard);
    if (N > 0) std::memcpy(U_serial::Tx_Buffer, Source, static_cast<size_t>(N));
    U_serial::Tx_Buffer[N] = 0;
    U_serial::Write_Comm(N);
  }
  Write_Log_No_Throw(Log_Level::Api_Result,
                     "<-send_buffer_rs(" + Num(Port) + ",0x" + Address(Source) + "," + Num(Length) + ")");
}

void Close_Comm(int32_t Port) {
  // The port is closed by the library when the keypad leaves, not here.
  Write_Log_No_Throw(Log_Level::Api_Entry, "->Close_Comm");
  Write_Log_No_Throw(Log_Level::Api_Result, "<-Close_Comm(" + Num(Port) + ")");
}

int32_t In_Queue(int32_t Port) {
  Log_Failures_Dropped Drop;
  Write_Log_No_Throw(Log_Level::Api_Entry, "->In_Queue");
  int32_t Result = 0;
  {
    Guard G(U_serial::Port_Guard);
    if (U_serial::Port_Open) Result = std::max(U_serial::serial->Bytes_Waiting(), 0);
  }
  Write_Log_No_Throw(Log_Level::Api_Result, "<-In_Queue(" + Num(Port) + ")=" + Num(Result));
  return Result;
}

// 1 while the keypad's port is open, else 0.
uint8_t Get_State(int32_t Port) {
  uint8_t Result = U_serial::Is_Comm_Open() ? 1 : 0;
  Write_Log_No_Throw(Log_Level::Api_Result, "<-Get_State(" + Num(Port) + ")=" + Num(Result));
  return Result;
}

void Get_Dll_Version(char* Dest) {
  std::memcpy(Dest, Dll_Version, sizeof Dll_Version);
  Write_Log_No_Throw(Log_Level::Api_Result, std::string("<-Get_Dll_Version(") + Dest + ")");
}

void Get_Id_List(std::vector<std::string>& Dest, const std::vector<std::string>& Source) {
  Log_Failures_Dropped Drop;
  try {
    for (const auto& Tty : Source) {
      std::string Id;
      try {
        Id = U_serial::Id_Of_Tty(Tty);
      } catch (...) {
      }
      Dest.push_back(Id + "@" + Tty);
    }
  } catch (...) {
    // Out of memory: the entries made so far stay, nothing crosses the API.
  }
}

std::string Get_Tty_Of_Link(const std::string& Link) {
  try {
    return U_serial::Tty_Of_Com(U_serial::Com_Of_Link(Link));
  } catch (...) {
    return {};
  }
}

void Get_VCP_List(char* Dest) {
  if (!Dest) return;
  try {
    std::vector<std::string> links;
    if (Hid_Module) Hid_Module->Copy_VCP_List(links);
    std::string text;
    for (const std::string& link : links) text += (link.size() > 5 ? link.substr(5, 10) : std::string()) + ",";
    std::memcpy(Dest, text.c_str(), text.size() + 1);
  } catch (...) {
    Dest[0] = 0;  // nothing crosses the flat API
  }
}

void Set_Dtr_Rs(int32_t) {}
void Clr_Dtr_Rs(int32_t) {}
void Set_Rts_Rs(int32_t) {}
void Clr_Rts_Rs(int32_t) {}
uint8_t Get_Cts_Rs(int32_t) { return 0; }
uint8_t Get_Dsr_Rs(int32_t) { return 0; }
