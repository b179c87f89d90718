/*
 * Exposes the device and the recording engine to the store's services. Sample reads go to the
 * TorvaneDataLoop singleton, device info and config go to the device-project calls, and remote
 * start and stop go to the main window through the atomically held IRecordingControl. Every call
 * that changes the config or the recording state then posts kRefreshDevice to the top window,
 * whatever its result.
 */
#include "TorvaneApp/TorvaneApp/bridges/can_notify_controller.h"

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/engine/torvane_data_loop.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "platform/os/window_message.h"

namespace {

// Goes to whichever window is on top of the stack at that moment, not only the main window.
void PostDeviceChangedToTop() {
  os::PostMessage(WindowStack::GetInstance()->Top(), kDeviceNotifyMsg, kRefreshDevice, 0);
}

}  // namespace

int32_t CANNotifyController::ReadChannelFrames(uint8_t channel, uint16_t count, uint64_t first,
                                               std::vector<_CAN_RECORD>* frames) {
  return TorvaneDataLoop::GetInstance()->ReadChannelFrames(channel, count, first, frames) ? 1 : 0;
}

int32_t CANNotifyController::ReadLastWaveEvent(uint8_t channel, ADCRecordHead* head1, std::vector<uint8_t>* samples1,
                                               ADCRecordHead* head2, std::vector<uint8_t>* samples2,
                                               uint32_t* position) {
  return TorvaneDataLoop::GetInstance()->ReadLastWaveEvent(channel, head1, samples1, head2, samples2, position) ? 1 : 0;
}

int32_t CANNotifyController::GetFrameCounts(uint8_t channel, uint64_t* frames, uint64_t* error_frames) {
  return TorvaneDataLoop::GetInstance()->GetFrameCounts(channel, frames, error_frames) ? 1 : 0;
}

int CANNotifyController::GetPendingFrameCount(uint8_t channel) {
  return TorvaneDataLoop::GetInstance()->GetPendingFrameCount(channel);
}

int CANNotifyController::GetPendingWaveCount(uint8_t channel) {
  return TorvaneDataLoop::GetInstance()->GetPendingWaveCount(channel);
}

int32_t CANNotifyController::ReadWaveIndex(uint8_t channel, uint16_t count, uint64_t first,
                                           std::vector<_ADC_RECORD_INDEX_K>* records) {
  return TorvaneDataLoop::GetInstance()->ReadWaveIndex(channel, count, first, records);
}

// Deletes only this controller; the main window it points to is not owned.
void CANNotifyController::Release() { delete this; }

// The status is passed by address to the device call, whose result is returned unchanged.
int32_t CANNotifyController::GetDeviceStatus(unsigned& status) { return DeviceGetStatus(&status); }

int32_t CANNotifyController::GetPlateward(_DEVICE_INFO& info) { return DeviceGetInfo(&info); }

// Always 0, without looking at the info.
int32_t CANNotifyController::SetPlateward(_DEVICE_INFO&) { return 0; }

int32_t CANNotifyController::SetConfig(const _PELMAR_CONFIG& config) {
  const int32_t result = DeviceSetConfig(config);
  PostDeviceChangedToTop();
  return result;
}

int32_t CANNotifyController::GetConfig(_PELMAR_CONFIG& config) { return DeviceGetConfig(&config); }

int32_t CANNotifyController::StartRecord() {
  // Loaded once so the null check and the call use the same pointer even if set_main_dlg changes
  // it meanwhile; before the main window exists the answer is 0.
  IRecordingControl* main_dlg = main_dlg_.load();
  // The window runs its procedure on its own thread; this thread waits for the answer.
  const int32_t result = main_dlg != nullptr && main_dlg->StartRecording() ? 1 : 0;
  PostDeviceChangedToTop();
  return result;
}

int32_t CANNotifyController::StopRecord() {
  IRecordingControl* main_dlg = main_dlg_.load();
  const int32_t result = main_dlg != nullptr && main_dlg->StopRecording() ? 1 : 0;
  PostDeviceChangedToTop();
  return result;
}

int32_t CANNotifyController::IsRecording() {
  IRecordingControl* main_dlg = main_dlg_.load();
  // With no main window set, the answer is 0 (not recording).
  return main_dlg != nullptr && main_dlg->IsRecording() ? 1 : 0;
}
