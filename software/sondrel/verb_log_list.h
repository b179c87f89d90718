// The calibration dialog's report channel: step results to the debugger output and, with the
// details flag set, to the log list; messages always to the list.
#pragma once

#include "sondrel/verb_log.h"
#include "sondrel/x_list_box.h"

namespace sondrel {

class CVerbLog : public VerbLog {
 public:
  // `details`: the dialog's details flag when the run started. The list must outlive the log.
  CVerbLog(CXListBox* list, bool details) : list_(list), details_(details) {}

  void Verb(const std::string& text, bool success) override;
  void OnSetDC(double volts) override;
  void Message(const std::string& text, int colour) override;

 private:
  CXListBox* list_;
  const bool details_;
};

}  // namespace sondrel
