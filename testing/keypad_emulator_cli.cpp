// qjv_keypad: the keypad emulator driven from a script, for a program that runs
// in another process with the libusb double's control socket.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "testing/keypad_emulator.h"

namespace {

// Printed to stdout with exit status 0 when the single argument is -h or --help, and to stderr
// with exit status 2 when the argument count is wrong.
const char* const Usage =
    "usage: qjv_keypad SOCKET\n"
    "Drives emulated keypads for the program whose libusb double listens on SOCKET\n"
    "(started with QJV_USB_DOUBLE_CONTROL=SOCKET, inside the same testing/sandbox).\n"
    "Reads one command per line on standard input and answers one line each,\n"
    "\"ok ...\" or \"err <reason>\":\n"
    "  attach [0013|0044] [usb] [number N] [nolink] [delay MS] [serial_first]\n"
    "                          -> ok ID TTY LINK PTS   (LINK \"-\" without a link)\n"
    "  detach ID | detach_all  -> ok\n"
    "  press ID KEY            -> ok        (KEY 0..255, decimal or 0x..)\n"
    "  received ID             -> ok HH HH ...   (every byte the host sent, hex)\n"
    "  count ID BYTE           -> ok N\n"
    "  wait ID BYTE [TIMES [MS]] -> ok | err timeout   (defaults 1 and 20000)\n"
    "  clear ID                -> ok\n"
    "  idle [MS]               -> ok | err timeout   (hot-plug events delivered)\n"
    "  quit                    (also end of input) detaches every keypad\n";

// Base 0 lets std::stoul accept decimal, 0x-prefixed hex and leading-zero octal, so "0x1f" gives
// 31 and "010" gives 8. Text that is not a number makes stoul throw. Run does not catch that, so
// main turns it into an "err" answer.
unsigned long Number(const std::string& Text) { return std::stoul(Text, nullptr, 0); }

// Two lowercase hex digits plus the terminator fit in four chars. For example, Byte 10 gives "0a".
std::string Hex(uint8_t Byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02x", Byte);
  return text;
}

// Runs one input line and returns its single answer line, or "" for a blank line so main prints
// nothing. Quit is only ever set to true, by "quit". Exceptions from parsing or from the emulator
// propagate to the caller.
std::string Run(qjv_testing::KeypadEmulator& Emu, const std::string& Line, bool& Quit) {
  std::istringstream in(Line);
  std::string command;
  in >> command;
  if (command.empty()) return "";
  // Each call consumes the next token of the line as the keypad id. A missing id makes Number
  // throw. A number that Find does not know throws "unknown keypad ID".
  auto keypad = [&]() -> qjv_testing::Keypad& {
    std::string id;
    in >> id;
    qjv_testing::Keypad* k = Emu.Find(static_cast<int>(Number(id)));
    if (!k) throw std::runtime_error("unknown keypad " + id);
    return *k;
  };
  if (command == "quit") {
    Quit = true;
    return "ok";
  }
  if (command == "attach") {
    qjv_testing::KeypadOptions options;
    std::string word;
    while (in >> word) {
      // Options may come in any order, and a later product word overrides an earlier one. A
      // "number" or "delay" with no value after it fails the extraction and lands in the final
      // error branch.
      if (word == "0013" || word == "13") options.Product = qjv_testing::Keypad_Product_Acm;
      else if (word == "0044" || word == "44") options.Product = qjv_testing::Keypad_Product_44;
      else if (word == "usb") options.Usb_Serial = true;
      else if (word == "nolink") options.Udev_Link = false;
      else if (word == "serial_first") options.Serial_First = true;
      else if (word == "number" && in >> word) options.Number = static_cast<int>(Number(word));
      else if (word == "delay" && in >> word) options.Link_Delay_Ms = static_cast<int>(Number(word));
      else return "err unknown attach option " + word;
    }
    qjv_testing::Keypad& k = Emu.Attach(options);
    // A keypad without a link reports "-" so the answer always has four fields after "ok".
    return "ok " + std::to_string(k.Id()) + " " + k.Tty() + " " + (k.Link().empty() ? "-" : k.Link()) + " " +
           k.Pts();
  }
  if (command == "detach") {
    Emu.Detach(keypad());
    return "ok";
  }
  if (command == "detach_all") {
    Emu.Detach_All();
    return "ok";
  }
  if (command == "press") {
    qjv_testing::Keypad& k = keypad();
    std::string key;
    if (!(in >> key)) return "err press needs a key";
    unsigned long value = Number(key);
    // Checked before the cast, which would otherwise keep only the low eight bits (256 would press
    // key 0).
    if (value > 255) return "err key above 255";
    k.Press(static_cast<uint8_t>(value));
    return "ok";
  }
  if (command == "received") {
    std::string answer = "ok";
    for (uint8_t b : keypad().Received()) answer += " " + Hex(b);
    return answer;
  }
  if (command == "count") {
    qjv_testing::Keypad& k = keypad();
    std::string byte;
    if (!(in >> byte)) return "err count needs a byte";
    return "ok " + std::to_string(k.Count(static_cast<uint8_t>(Number(byte))));
  }
  if (command == "wait") {
    qjv_testing::Keypad& k = keypad();
    // Missing optional fields keep these defaults: wait for one occurrence, for up to 20000 ms.
    std::string byte, times = "1", ms = "20000";
    if (!(in >> byte)) return "err wait needs a byte";
    in >> times >> ms;
    bool got = k.Wait_For(static_cast<uint8_t>(Number(byte)), Number(times),
                          std::chrono::milliseconds(Number(ms)));
    return got ? "ok" : "err timeout";
  }
  if (command == "clear") {
    keypad().Clear_Received();
    return "ok";
  }
  if (command == "idle") {
    std::string ms = "20000";
    in >> ms;
    return Emu.Wait_Usb_Idle(std::chrono::milliseconds(Number(ms))) ? "ok" : "err timeout";
  }
  return "err unknown command " + command;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help") {
    std::fputs(Usage, argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  try {
    qjv_testing::KeypadEmulator emu(qjv_testing::UsbDouble::Remote(argv[1]));
    std::string line;
    bool quit = false;
    // Stops after "quit" has been answered or at end of input.
    while (!quit && std::getline(std::cin, line)) {
      std::string answer;
      try {
        answer = Run(emu, line, quit);
      } catch (const std::exception& e) {
        // Any exception from one command becomes an "err" line and the loop carries on with the
        // next line.
        answer = std::string("err ") + e.what();
      }
      // std::endl flushes, so a script reading through a pipe sees each answer before it sends the
      // next command.
      if (!answer.empty()) std::cout << answer << std::endl;
    }
  } catch (const std::exception& e) {
    // Reached when building the emulator on the socket throws. Nothing is read from stdin in that
    // case.
    std::cerr << "qjv_keypad: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
