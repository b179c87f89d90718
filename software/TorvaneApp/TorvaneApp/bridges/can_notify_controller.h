// CANNotifyController: the device as the store's network and USB services see it. Its
// operations run on the services' threads; remote start and stop reach the main window's
// procedures through IRecordingControl, which runs them on the window's own thread.
#pragma once

#include <atomic>

#include "TorvaneApp/TorvaneApp/bridges/recording_control.h"
#include "torvane/device/pelmar_interface.h"

class CANNotifyController : public ICANController {
 public:
  CANNotifyController() = default;
  virtual ~CANNotifyController() = default;

  // The main window (not owned), set once it exists; null before.
  void set_main_dlg(IRecordingControl* main_dlg) { main_dlg_.store(main_dlg); }

  // ISampDataRead: passed on to the recording engine. The frame and event reads and the frame
  // counts answer 1 or 0 (any non-zero result as 1); the pending counts and ReadWaveIndex's
  // result are the engine's unchanged.
  int32_t ReadChannelFrames(uint8_t channel, uint16_t count, uint64_t first, std::vector<_CAN_RECORD>* frames) override;
  int32_t ReadLastWaveEvent(uint8_t channel, ADCRecordHead* head1, std::vector<uint8_t>* samples1, ADCRecordHead* head2,
                            std::vector<uint8_t>* samples2, uint32_t* position) override;
  int32_t GetFrameCounts(uint8_t channel, uint64_t* frames, uint64_t* error_frames) override;
  int GetPendingFrameCount(uint8_t channel) override;
  int GetPendingWaveCount(uint8_t channel) override;
  int32_t ReadWaveIndex(uint8_t channel, uint16_t count, uint64_t first,
                        std::vector<_ADC_RECORD_INDEX_K>* records) override;
  // ICANController
  void Release() override;
  int32_t GetDeviceStatus(unsigned& status) override;
  int32_t GetPlateward(_DEVICE_INFO& info) override;
  int32_t SetPlateward(_DEVICE_INFO& info) override;
  int32_t SetConfig(const _PELMAR_CONFIG& config) override;
  int32_t GetConfig(_PELMAR_CONFIG& config) override;
  int32_t StartRecord() override;
  int32_t StopRecord() override;
  int32_t IsRecording() override;

 private:
  std::atomic<IRecordingControl*> main_dlg_{nullptr};
};
