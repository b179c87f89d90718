/*
 * Parses an argument vector into the program name, a lower-cased switch map and plain arguments,
 * and keeps argv_ as a vector that parses back to the same result. Each constructor goes through
 * InitFromArgv, which hands every element to AppendSwitch, AppendSwitchASCII or AppendArg, so
 * parsed and hand-built lines follow the same ordering rules. The process-wide instance is guarded
 * by g_init_mutex and is created by whichever of Init or ForCurrentProcess runs first.
 */
#include "platform/base/command_line.h"

#include "platform/base/lazy_instance.h"
#include "platform/base/lock.h"

namespace base {

namespace {
// Lower-cases ASCII only; bytes outside A-Z, including UTF-8, pass through unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

Lock g_init_mutex;
CommandLine* g_current GUARDED_BY(g_init_mutex) = nullptr;
}  // namespace

const std::string CommandLine::empty_;

CommandLine::CommandLine(const std::string& program) { argv_.push_back(program); }
CommandLine::CommandLine(const StringVector& argv) { InitFromArgv(argv); }
CommandLine::CommandLine(int argc, const char* const* argv) {
  StringVector v;
  for (int i = 0; i < argc; ++i) v.push_back(argv[i] ? argv[i] : "");
  InitFromArgv(v);
}

void CommandLine::InitFromArgv(const StringVector& argv) {
  argv_.clear();
  switches_.clear();
  args_.clear();
  ended_switches_ = false;
  // argv_[0] always exists, even for an empty vector, so AppendSwitchASCII can start its scan at
  // begin() + 1.
  argv_.push_back(argv.empty() ? std::string() : argv[0]);
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (!ended_switches_ && a == "--") {
      ended_switches_ = true;
      argv_.push_back(a);
      continue;
    }
    // The size() > 2 test leaves a lone "--" to the branch above, while "--x" already counts as a
    // switch.
    if (!ended_switches_ && a.size() > 2 && a.compare(0, 2, "--") == 0) {
      size_t eq = a.find('=');
      if (eq == std::string::npos)
        AppendSwitch(a.substr(2));
      else
        AppendSwitchASCII(a.substr(2, eq - 2), a.substr(eq + 1));
      continue;
    }
    AppendArg(a);
  }
}

bool CommandLine::Init(int argc, const char* const* argv) {
  base::AutoLock lock(g_init_mutex);
  // A ForCurrentProcess call before Init has already created an empty line here, so Init then
  // returns false.
  if (g_current) return false;
  g_current = new CommandLine(argc, argv);
  return true;
}

CommandLine* CommandLine::ForCurrentProcess() {
  base::AutoLock lock(g_init_mutex);
  if (!g_current) g_current = new CommandLine(StringVector());
  return g_current;
}

void CommandLine::ResetForTesting() {
  base::AutoLock lock(g_init_mutex);
  delete g_current;
  g_current = nullptr;
}

bool CommandLine::HasSwitch(const std::string& name) const { return switches_.count(Lower(name)) != 0; }

std::string CommandLine::GetSwitchValueASCII(const std::string& name) const {
  auto it = switches_.find(Lower(name));
  return it == switches_.end() ? std::string() : it->second;
}

std::string CommandLine::GetCommandLineString() const {
  std::string out;
  for (const std::string& a : argv_) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

void CommandLine::AppendSwitch(const std::string& name) { AppendSwitchASCII(name, std::string()); }

void CommandLine::AppendSwitchASCII(const std::string& name, const std::string& value) {
  switches_[Lower(name)] = value;
  std::string arg = "--" + name;
  if (!value.empty()) arg += "=" + value;
  // Switches go before any plain argument so the vector parses back the same.
  auto pos = argv_.begin() + 1;
  while (pos != argv_.end() && pos->size() > 2 && pos->compare(0, 2, "--") == 0) ++pos;
  // Example: argv_ [prog, file] plus switch x becomes [prog, --x, file]; the scan also stops at a
  // lone "--", whose size is 2.
  argv_.insert(pos, arg);
}

void CommandLine::AppendArg(const std::string& arg) {
  args_.push_back(arg);
  // An argument that looks like a switch is kept an argument by the "--" before it.
  if (!ended_switches_ && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
    argv_.push_back("--");
    ended_switches_ = true;
  }
  argv_.push_back(arg);
}

}  // namespace base
