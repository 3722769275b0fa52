// The device library's flat API. Every entry takes a port number that is only
// written into the log; the library serves the one keypad port it opened itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/records.h"

// Library start-up: environment, log, libusb, USB controller, udev rules.
// Each program calls it first thing in main(), once, before any other entry.
// Throws std::system_error naming the file when the log or the udev rules
// file has to be written and cannot be: the program reports it and stops.
void Start_Library();

// Configure-and-start: keep the record, register the keypad's USB identities
// and start the USB events thread.
void Set_VCP_CallBack(_TVCPCBDesc Desc);

// No entry throws: a closed port gives false, 0 or nothing sent, and a log
// line that cannot be written is dropped.

// Whether the keypad's port is open; the arguments are ignored.
bool Open_Comm_Rs(int32_t Port, int32_t Baud, int32_t Bits, int32_t Parity, int32_t Stop,
                  int32_t Flow, int32_t Rx_Timeout, int32_t Tx_Timeout);
// Copies up to Count (at most 96) of the bytes already waiting to Dest; never
// waits. Answers the number copied; Dest is untouched when it is 0.
int32_t Get_Data_Rs(int32_t Port, uint8_t* Dest, int32_t Count);
// Sends one byte (CMD_ENABLE, CMD_DISABLE) when the port is open.
void send_data_rs(int32_t Port, uint8_t Value);
// Sends Length bytes of Source; lengths outside 0..111 are clamped to it.
void send_buffer_rs(int32_t Port, const uint8_t* Source, int32_t Length);
// Only logs: the library closes the port itself when the keypad leaves.
void Close_Comm(int32_t Port);
// Bytes waiting on the open port, else 0.
int32_t In_Queue(int32_t Port);
// 1 while the keypad's port is open, else 0.
uint8_t Get_State(int32_t Port);
// Copies "Serial V2.2 64bits" and its zero (19 characters) to Dest.
void Get_Dll_Version(char* Dest);
// Appends, for each tty name of Source, its /dev/serial/by-id name + "@" + the name.
void Get_Id_List(std::vector<std::string>& Dest, const std::vector<std::string>& Source);
// The tty a keypad link names: "ttykzr0" gives "ttyACM0".
std::string Get_Tty_Of_Link(const std::string& Link);
void Get_VCP_List(char* Dest);

// Modem-line entries kept for callers of older versions of the library;
// they do nothing (the two queries answer 0).
void Set_Dtr_Rs(int32_t Port);
void Clr_Dtr_Rs(int32_t Port);
void Set_Rts_Rs(int32_t Port);
void Clr_Rts_Rs(int32_t Port);
uint8_t Get_Cts_Rs(int32_t Port);
uint8_t Get_Dsr_Rs(int32_t Port);
