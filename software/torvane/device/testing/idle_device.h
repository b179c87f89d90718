// Board device stand-ins for tests: the slots a test gives no answers for behave as a device that
// does nothing (every read fails, every count is 0, nothing is ready).
#pragma once

#include <cstdint>
#include <vector>

#include "torvane/device/pelmar_interface.h"

namespace fake {

// The slots of IPelmar that IPelmarAdapter leaves open, over `Device` (IPelmar, or
// IPelmarAdapter whose constructor it takes on).
template <typename Device>
class IdleSlots : public Device {
 public:
  using Device::Device;

  // ISampDataRead: nothing forwarded.
  int32_t ReadChannelFrames(uint8_t, uint16_t, uint64_t, std::vector<_CAN_RECORD>*) override { return 0; }
  int32_t ReadLastWaveEvent(uint8_t, ADCRecordHead*, std::vector<uint8_t>*, ADCRecordHead*, std::vector<uint8_t>*,
                            uint32_t*) override {
    return 0;
  }
  int32_t GetFrameCounts(uint8_t, uint64_t*, uint64_t*) override { return 0; }
  int GetPendingFrameCount(uint8_t) override { return 0; }
  int GetPendingWaveCount(uint8_t) override { return 0; }
  int32_t ReadWaveIndex(uint8_t, uint16_t, uint64_t, std::vector<_ADC_RECORD_INDEX_K>*) override { return 0; }

  int32_t IsRecording() override { return 0; }
  unsigned GetFrameCount() override { return 0; }
  unsigned GetWaveBlockCount() override { return 0; }
  int32_t GetBaudRate(uint8_t, unsigned*) override { return 0; }
  void SetSampDataRead(ISampDataRead*) override {}
  void SetOpenError(int) override {}
  int GetOpenError() override { return 0; }
  int32_t IsDeviceReady() override { return 0; }
};

// A whole device that does nothing; Release leaves the object to its owner.
class IdleDevice : public IdleSlots<IPelmar> {
 public:
  void Release() override {}
  int32_t GetDeviceStatus(unsigned&) override { return 0; }
  int32_t GetPlateward(_DEVICE_INFO&) override { return 0; }
  int32_t SetPlateward(_DEVICE_INFO&) override { return 0; }
  int32_t SetConfig(const _PELMAR_CONFIG&) override { return 0; }
  int32_t GetConfig(_PELMAR_CONFIG&) override { return 0; }
  int32_t StartRecord() override { return 0; }
  int32_t StopRecord() override { return 0; }
  unsigned ReadFrame(uint32_t, _CAN_RECORD*) override { return 0; }
  int32_t BeginReadWave(uint8_t*&, uint32_t&) override { return 0; }
  int32_t FinishReadWave(uint8_t*) override { return 0; }
  int32_t GetWaveLoseCount(uint64_t&) override { return 0; }
};

}  // namespace fake
