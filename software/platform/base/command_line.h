// The program's command line: the program, switches and plain arguments.
//
// A switch is written "--name" or "--name=value"; names compare without regard to ASCII case
// ("--Simulate" and "--simulate" are one switch); a later value replaces an earlier one. "--"
// alone ends the switches: everything after it is a plain argument. The process-wide command
// line is set once, by `Init` on the main thread before other threads start; afterwards it is
// only read, from any thread. Other instances are plain values.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace base {

class CommandLine {
 public:
  using SwitchMap = std::map<std::string, std::string>;
  using StringVector = std::vector<std::string>;

  explicit CommandLine(const std::string& program);
  explicit CommandLine(const StringVector& argv);
  CommandLine(int argc, const char* const* argv);

  // Sets the process-wide command line; false (and nothing changed) when it was set already.
  static bool Init(int argc, const char* const* argv);
  // The process-wide command line (empty until Init).
  static CommandLine* ForCurrentProcess();
  static void ResetForTesting();

  const std::string& GetProgram() const { return argv_.empty() ? empty_ : argv_[0]; }
  bool HasSwitch(const std::string& name) const;
  // The switch's value, or empty when it is missing or has none.
  std::string GetSwitchValueASCII(const std::string& name) const;
  const SwitchMap& GetSwitches() const { return switches_; }
  // The plain arguments, in order.
  StringVector GetArgs() const { return args_; }
  // Program, switches and arguments as an argument vector (for process launch).
  const StringVector& argv() const { return argv_; }
  // The argument vector joined with blanks (for logs only; never run through a shell).
  std::string GetCommandLineString() const;

  void AppendSwitch(const std::string& name);
  void AppendSwitchASCII(const std::string& name, const std::string& value);
  void AppendArg(const std::string& arg);

 private:
  void InitFromArgv(const StringVector& argv);

  StringVector argv_;
  SwitchMap switches_;  // keys in lower case
  StringVector args_;
  bool ended_switches_ = false;
  static const std::string empty_;
};

}  // namespace base
