// A small console-application base: command-line arguments, the option check,
// a run loop that calls DoRun until the run is stopped, and the two-line error
// report for an error that escapes DoRun.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

class ConsoleApplication {
 public:
  ConsoleApplication(int Argc, char** Argv);
  virtual ~ConsoleApplication() = default;
  ConsoleApplication(const ConsoleApplication&) = delete;
  ConsoleApplication& operator=(const ConsoleApplication&) = delete;

  // Calls DoRun until Terminate; an escaping error is reported and, with
  // StopOnException, stops the run.
  void Run();
  void Terminate() { Terminated_ = true; }
  bool Terminated() const { return Terminated_; }
  int ExitCode() const { return Exit_Code_; }

  bool StopOnException = false;

 protected:
  virtual void DoRun() = 0;

  const std::vector<std::string>& Arguments() const { return Arguments_; }

  // Tests every argument against the short option letters (every character of
  // Short_Options except ":" is a letter) and the long option names, none taking
  // a value. Answers the first error's message, empty when all are valid.
  std::string CheckOptions(std::string_view Short_Options,
                           const std::vector<std::string_view>& Long_Options) const;

  // True when an argument is exactly "-" Short, or "--" Long when Long is given.
  bool HasOption(char Short, std::string_view Long = {}) const;

  // Prints the two-line report of an error of the given kind and message, and
  // writes the whole message to the log.
  void ShowException(std::string_view Kind, std::string_view Message,
                     std::uintptr_t Address = 0) const;

 private:
  void ShowEscapedException(std::exception_ptr Error) const;

  std::vector<std::string> Arguments_;
  bool Terminated_ = false;
  int Exit_Code_ = 0;
};

// The report as printed: "Exception at %p: <kind>:" and the message ended by
// ".", cut to at most 255 bytes, never inside a UTF-8 character. Exposed for the tests.
std::string ErrorReport(std::string_view Kind, std::string_view Message, std::uintptr_t Address);
