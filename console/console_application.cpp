/*
 * Runs a console program's DoRun in a loop until Terminate and turns an error escaping it into a
 * log line plus a printed report. Run catches everything, ShowEscapedException recovers the
 * exception's type, and ShowException logs the whole message but prints the ErrorReport, which may
 * be shortened. CheckOptions and HasOption only read the arguments copied at construction.
 */
#include "console/console_application.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "console/console_text.h"
#include "device/log.h"

namespace {

constexpr size_t Max_Report = 255;

std::string Invalid_Option(size_t Position, std::string_view Name) {
  return "Invalid option at position " + std::to_string(Position) + ": \"" + std::string(Name) +
         "\"";
}

// The readable name of an exception's type, as its kind in the report.
std::string Kind_Of(const std::type_info& Type) {
  int Status = 0;
  // The demangled name is malloc-allocated and freed by the unique_ptr; on a failed demangle the
  // mangled name is used.
  std::unique_ptr<char, void (*)(void*)> Name(
      abi::__cxa_demangle(Type.name(), nullptr, nullptr, &Status), std::free);
  return Status == 0 && Name ? std::string(Name.get()) : std::string(Type.name());
}

}  // namespace

std::string ErrorReport(std::string_view Kind, std::string_view Message, std::uintptr_t Address) {
  char Where[2 * sizeof(std::uintptr_t) + 1];
  // Zero padded to at least eight upper-case hex digits: 0x1A2B prints as 00001A2B.
  std::snprintf(Where, sizeof Where, "%08jX", static_cast<uintmax_t>(Address));
  std::string Report = "Exception at " + std::string(Where) + ": " + std::string(Kind) + ":\n";
  Report += Message;
  // An empty message, or one without a final period, gets one.
  if (Message.empty() || Message.back() != '.') Report += '.';
  if (Report.size() > Max_Report) {
    // Cut before a character whose bytes would not all fit: a UTF-8
    // continuation byte (10xxxxxx) at the cut belongs to the character before it.
    size_t Cut = Max_Report;
    while (Cut > 0 && (static_cast<unsigned char>(Report[Cut]) & 0xC0) == 0x80) --Cut;
    // Example: a two-byte character at bytes 254 and 255 is dropped whole, leaving 254 bytes.
    Report.resize(Cut);
  }
  return Report;
}

ConsoleApplication::ConsoleApplication(int Argc, char** Argv) {
  for (int I = 1; I < Argc; ++I) Arguments_.emplace_back(Argv[I]);
}

void ConsoleApplication::Run() {
  while (!Terminated_) {
    try {
      DoRun();
    } catch (...) {
      ShowEscapedException(std::current_exception());
      // Without StopOnException, DoRun is called again after the report.
      if (StopOnException) Terminate();
    }
  }
}

std::string ConsoleApplication::CheckOptions(
    std::string_view Short_Options, const std::vector<std::string_view>& Long_Options) const {
  for (size_t I = 0; I < Arguments_.size(); ++I) {
    const std::string& Arg = Arguments_[I];
    const size_t Position = I + 1;
    if (Arg.empty() || Arg[0] != '-') continue;  // not an option
    if (Arg.size() == 1) return Invalid_Option(Position, "-");
    if (Arg[1] == '-') {
      std::string_view Rest = std::string_view(Arg).substr(2);
      const size_t Equals = Rest.find('=');
      std::string_view Name = Rest.substr(0, Equals);
      bool Known = false;
      for (std::string_view Long : Long_Options) Known = Known || Long == Name;
      if (!Known) return Invalid_Option(Position, Name);
      if (Equals != std::string_view::npos)
        return "Option at position " + std::to_string(Position) +
               " does not allow an argument: " + std::string(Name);
      continue;
    }
    // Each character after the dash is its own short option, and the first unknown one is named
    // alone: "-hx" reports "x".
    for (size_t C = 1; C < Arg.size(); ++C) {
      if (Arg[C] == ':' || Short_Options.find(Arg[C]) == std::string_view::npos)
        return Invalid_Option(Position, std::string_view(&Arg[C], 1));
    }
  }
  return {};
}

bool ConsoleApplication::HasOption(char Short, std::string_view Long) const {
  const std::string Short_Form{'-', Short};
  for (const std::string& Arg : Arguments_) {
    // Only a standalone argument matches, so "-hf" does not count as -h.
    if (Arg == Short_Form) return true;
    if (!Long.empty() && Arg.size() == Long.size() + 2 && Arg.starts_with("--") &&
        std::string_view(Arg).substr(2) == Long)
      return true;
  }
  return false;
}

void ConsoleApplication::ShowException(std::string_view Kind, std::string_view Message,
                                       std::uintptr_t Address) const {
  // The printed report may be cut; the log keeps the whole message.
  Write_Log_No_Throw(Log_Level::Api_Result, std::string(Kind) + ": " + std::string(Message));
  Console_Text::WriteLine(ErrorReport(Kind, Message, Address));
}

void ConsoleApplication::ShowEscapedException(std::exception_ptr Error) const {
  try {
    // Rethrowing recovers the dynamic type: a std::exception reports its class name and what(),
    // and anything else reports a fixed kind and message.
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    ShowException(Kind_Of(typeid(E)), E.what());
  } catch (...) {
    ShowException("Exception", "Erro desconhecido");
  }
}
