// Feeds arbitrary bytes to the waveform block parser and reads every record it accepts.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "torvane/device/dsp_device/adc_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto* block = new uint8_t[size == 0 ? 1 : size];
  if (size > 0) std::memcpy(block, data, size);
  ADCRecordBulk* bulk = nullptr;
  if (ParseRaw(block, static_cast<int>(size), &bulk) != torvane::device::OK) {
    delete[] block;
    return 0;
  }
  volatile uint8_t sink = 0;
  for (int i = 0; i < bulk->set_size(); ++i) {
    const ADCRecord* record = bulk->record(i);
    for (uint32_t b = 0; b < record->size(); ++b) sink = sink ^ record->data()[b];
  }
  delete bulk;
  return 0;
}
