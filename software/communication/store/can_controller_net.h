// CCANControllerNet: the recorder's controller as seen from a PC, each operation one request
// on the connection of the store (a CCommNet) that made it.
//
// It has no lock of its own: each exchange holds the store's lock, so controller requests and
// store requests on one connection never interleave. Owned by the store, which outlives it and
// releases it with its own Release; a caller's Release ends it early and the store forgets it.
#pragma once

#include <cstdint>
#include <vector>

#include "communication/commands.h"
#include "platform/base/callback.h"
#include "torvane/device/pelmar_interface.h"

namespace comm {

class CCommRemote;

class CCANControllerNet final : public ICANController {
 public:
  // `forget`: tells the store that the proxy ends by its own Release.
  CCANControllerNet(CCommRemote* store, base::Callback<void(CCANControllerNet*)> forget);
  CCANControllerNet(const CCANControllerNet&) = delete;
  CCANControllerNet& operator=(const CCANControllerNet&) = delete;

  // ISampDataRead: the appliance's services answer 207 and 208 as unlisted commands, so these
  // give 0 with the outputs untouched unless a peer sends the records.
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

  // Ends the object without telling the store (the store's own Release).
  void Destroy() { delete this; }

 private:
  virtual ~CCANControllerNet() = default;

  // A request without fields; its result.
  int32_t Command(uint32_t command);

  CCommRemote* store_;
  const base::Callback<void(CCANControllerNet*)> forget_;
};

}  // namespace comm
