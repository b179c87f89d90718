// The main window's remote procedures: recording start and stop asked from the services' threads
// run on the window's thread.
#include <memory>

#include "TorvaneApp/TorvaneApp/main_window/main_dlg.h"
#include "TorvaneApp/TorvaneApp/main_window/procedure_calls.h"
#include "platform/skin/user.h"

bool MainDlg::RunProcedure(skin::UINT message) {
  if (closing_.load() || hwnd_ == nullptr) return false;
  // Held here: the window may go while this thread waits.
  std::shared_ptr<ProcedureCalls> calls = procedure_calls_;
  const uint64_t number = calls->Add();
  // On the window's thread the message is handled at once; elsewhere the caller waits, and a
  // call the window has not taken when the wait ends is withdrawn: it never runs behind a 0.
  skin::SendMessageTimeout(hwnd_, message, static_cast<skin::WPARAM>(number), 0, os::SMTO_NORMAL, kProcedureTimeoutMs,
                           nullptr);
  return calls->Finish(number);
}

bool MainDlg::StartRecording() { return RunProcedure(kStartRecordingMsg); }
bool MainDlg::StopRecording() { return RunProcedure(kStopRecordingMsg); }
