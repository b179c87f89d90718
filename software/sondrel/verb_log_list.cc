/*
 * Step results always go to the debugger output and, with a list and the details flag, to the list
 * in colour 13 on success or 10 on failure.
 */
#include "sondrel/verb_log_list.h"

#include <fmt/printf.h>

#include "platform/os/debug_output.h"

namespace sondrel {

void CVerbLog::Verb(const std::string& text, bool success) {
  os::OutputDebugStringA(text.c_str());
  if (list_ != nullptr && details_) list_->AddLine(success ? 13 : 10, 1, text);
}

void CVerbLog::OnSetDC(double volts) { os::OutputDebugStringA(fmt::sprintf("SetDCOffset=%lf V", volts).c_str()); }

void CVerbLog::Message(const std::string& text, int colour) {
  if (list_ != nullptr) list_->AddLine(colour, 1, text);
}

}  // namespace sondrel
