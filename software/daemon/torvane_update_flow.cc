#include "daemon/torvane_update_flow.h"

#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"
#include "daemon/write_event_log.h"
#include "platform/base/logging.h"

TorvaneUpdateFlow::TorvaneUpdateFlow() = default;
TorvaneUpdateFlow::~TorvaneUpdateFlow() = default;

void TorvaneUpdateFlow::Run() {
  if (!DEBUG_CHECK(udisk_letter_index_ != -1) || !DEBUG_CHECK(udisk_online_)) {
    WriteEventLog("Verify and Copy Failure.");
    return;
  }
  WriteEventLog("Verify and Copy Failure.");
}

void TorvaneUpdateFlow::SendDeviceCommand(uint32_t command) {
  CHECK_OR_RETURN(ipc_impl_, );
  SendCommand(ipc_impl_->channel(), command);
}

void TorvaneUpdateFlow::CompareVersion(const std::string& /*app_version*/) { CHECK_OR_RETURN(ipc_impl_, ); }

void TorvaneUpdateFlow::UpdateOnConfirm() { WriteEventLog("start updating app."); }
