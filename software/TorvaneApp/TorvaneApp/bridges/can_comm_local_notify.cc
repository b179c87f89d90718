/*
 * Wraps a store and forwards each operation to it. FORWARD checks the wrapped store with
 * DEBUG_CHECK and answers 0 when it is missing; the pointer-returning calls answer nullptr
 * instead. DeleteDirectory also tells the main window after a success. GetChannelStatistics is
 * answered from the recording engine rather than from the store.
 */
#include "TorvaneApp/TorvaneApp/bridges/can_comm_local_notify.h"

#include "TorvaneApp/TorvaneApp/engine/torvane_data_loop.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "communication/protocol.h"
#include "platform/base/logging.h"
#include "platform/os/window_message.h"

// The macro expands to the call on comm_, so each forwarded result passes through unchanged; a
// null comm_ gives 0.
#define FORWARD(call) (DEBUG_CHECK(comm_) ? comm_->call : 0)

// Deletes only the wrapper; comm_ is not owned and stays alive.
void CANCommLocalNotify::Release() { delete this; }
os::BOOL CANCommLocalNotify::IsConnected() { return FORWARD(IsConnected()); }
os::BOOL CANCommLocalNotify::Connect() { return FORWARD(Connect()); }
os::BOOL CANCommLocalNotify::SetCANController(ICANController* controller) {
  return FORWARD(SetCANController(controller));
}
ICANController* CANCommLocalNotify::GetCANController() {
  return DEBUG_CHECK(comm_) ? comm_->GetCANController() : nullptr;
}
os::BOOL CANCommLocalNotify::GetDirectoryXML(std::string& text) { return FORWARD(GetDirectoryXML(text)); }
os::BOOL CANCommLocalNotify::CreateDirectory(const std::string& name) { return FORWARD(CreateDirectory(name)); }

os::BOOL CANCommLocalNotify::DeleteDirectory(const std::string& name) {
  const os::BOOL result = FORWARD(DeleteDirectory(name));
  // Only a deletion that succeeded tells the main window to refresh its project list.
  if (result) os::PostMessage(WindowStack::GetInstance()->GetMainWindow(), kDeviceNotifyMsg, kRefreshProjects, 0);
  return result;
}

os::BOOL CANCommLocalNotify::PathExists(const std::string& path) { return FORWARD(PathExists(path)); }
IFile* CANCommLocalNotify::OpenFile(const std::string& name, os::DWORD disposition) {
  return DEBUG_CHECK(comm_) ? comm_->OpenFile(name, disposition) : nullptr;
}
IIndexBuild* CANCommLocalNotify::CreateIndexBuilder(const std::string& prefix, int channel) {
  return DEBUG_CHECK(comm_) ? comm_->CreateIndexBuilder(prefix, channel) : nullptr;
}
os::BOOL CANCommLocalNotify::ReleaseIndexBuilder(IIndexBuild* builder) { return FORWARD(ReleaseIndexBuilder(builder)); }
os::BOOL CANCommLocalNotify::CloseFile(IFile* file) { return FORWARD(CloseFile(file)); }
os::BOOL CANCommLocalNotify::CloseAllFiles() { return FORWARD(CloseAllFiles()); }
void CANCommLocalNotify::SetRemoteClient(os::BOOL connected) {
  if (DEBUG_CHECK(comm_)) comm_->SetRemoteClient(connected);
}

os::BOOL CANCommLocalNotify::GetChannelStatistics(ChannelStatistics* statistics) {
  // A null array answers 0 without asking the engine.
  if (statistics == nullptr) return 0;
  TorvaneDataLoop* engine = TorvaneDataLoop::GetInstance();
  // statistics must hold kChannelStatisticsCount records; a channel the engine cannot count gets
  // zeros, e.g. if channel 2 fails its record becomes {0, 0} while the others keep their counts,
  // and the method still answers 1.
  for (uint8_t i = 0; i < kChannelStatisticsCount; ++i) {
    ChannelStatistics& record = statistics[i];
    if (!engine->GetFrameCounts(i, &record.frames, &record.error_frames)) record = ChannelStatistics{0, 0};
  }
  return 1;
}

os::BOOL CANCommLocalNotify::SetDisks(os::BOOL enable, const std::string roots[4]) {
  return FORWARD(SetDisks(enable, roots));
}
os::BOOL CANCommLocalNotify::GetDisksEnabled() { return FORWARD(GetDisksEnabled()); }
os::BOOL CANCommLocalNotify::IsDirectoryRunning(const std::string& name) { return FORWARD(IsDirectoryRunning(name)); }
