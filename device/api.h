// The device library's flat API. Every entry takes a port number that is only
// written into the log; the library serves the one keypad port it opened itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/records.h"

// Library start-up: environment, log, libusb, USB controller, udev rules.
// Each program calls it first thing in main(), once, before any other entry.
void Start_Library();

// Configure-and-start: keep the record, register the keypad's USB identities
// and start the USB events thread.
void Set_VCP_CallBack(_TVCPCBDesc Desc);

bool Open_Comm_Rs(int32_t Port, int32_t Baud, int32_t Bits, int32_t Parity, int32_t Stop,
                  int32_t Flow, int32_t Rx_Timeout, int32_t Tx_Timeout);
int32_t Get_Data_Rs(int32_t Port, uint8_t* Dest, int32_t Count);
void send_data_rs(int32_t Port, uint8_t Value);
void send_buffer_rs(int32_t Port, const uint8_t* Source, int32_t Length);
void Close_Comm(int32_t Port);
int32_t In_Queue(int32_t Port);
uint8_t Get_State(int32_t Port);
void Get_Dll_Version(char* Dest);
void Get_Id_List(std::vector<std::string>& Dest, const std::vector<std::string>& Source);
std::string Get_Tty_Of_Link(const std::string& Link);
void Get_VCP_List(char* Dest);

// Entries kept for callers of older versions of the library; they do nothing.
void Set_Dtr_Rs(int32_t Port);
void Clr_Dtr_Rs(int32_t Port);
void Set_Rts_Rs(int32_t Port);
void Clr_Rts_Rs(int32_t Port);
uint8_t Get_Cts_Rs(int32_t Port);
uint8_t Get_Dsr_Rs(int32_t Port);
