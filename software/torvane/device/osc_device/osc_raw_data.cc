/*
 * Sizes a capture by board edition, builds the configuration snapshot a capture is read under, and
 * holds a capture's bytes in one of three ways: an owned array, a borrowed pointer, or a pool
 * block handed back on destruction. The snapshot is loaded and detached in its constructor, so it
 * is ready for readers on any thread before anyone holds it.
 */
#include "torvane/device/osc_device/osc_raw_data.h"

#include <utility>

#include "platform/base/logging.h"
#include "platform/base/values.h"

namespace torvane {

int OscCaptureSize(DeviceType type) { return type == DEVICE_TYPE_2 ? 16000 : 4000; }

OscRawDataDeviceConfig::OscRawDataDeviceConfig(int id, const base::DictionaryValue* config, bool hardware_diff)
    : id_(id), hardware_diff_(hardware_diff) {
  // Loads and binds on the constructing thread, then releases the binding at once, so later
  // readers need not share that thread.
  Init(config);
  DetachFromThread();
}

OscRawDataDeviceConfig::~OscRawDataDeviceConfig() = default;

OscRawData::OscRawData(DeviceType type, scoped_refptr<OscRawDataDeviceConfig> config)
    : OscRawData(new uint8_t[OscCaptureSize(type)](), OscCaptureSize(type), true, type, std::move(config)) {}

OscRawData::OscRawData(uint8_t* data, int size, bool owns, DeviceType type,
                       scoped_refptr<OscRawDataDeviceConfig> config)
    : data_(data), size_(size), owns_(owns), type_(type), config_(std::move(config)) {
  // The snapshot detached itself when it was made; detaching it again here would write to an
  // object that readers on other threads may be reading.
  FATAL_CHECK(config_);
}

OscRawData::~OscRawData() {
  // A borrowed buffer (owns false) is left to whoever supplied it.
  if (owns_) delete[] data_;
}

PooledOscRawData::PooledOscRawData(DeviceType type, scoped_refptr<OscRawDataDeviceConfig> config,
                                   scoped_refptr<MemoryUsagePool> pool)
    : OscRawData(nullptr, 0, false, type, std::move(config)), pool_(std::move(pool)) {
  Alloc();
}

bool PooledOscRawData::Alloc() {
  // After a success, a further call returns true without asking the pool again. After a failure
  // alloc_ok_ is still false, so another call retries.
  if (!DEBUG_CHECK(alloc_ok_ == false)) return true;
  const int size = OscCaptureSize(type());
  char* block = pool_->Alloc(size);
  alloc_ok_ = block != nullptr;
  // On failure data stays null and size 0.
  if (alloc_ok_) set_data(reinterpret_cast<uint8_t*>(block), size);
  return alloc_ok_;
}

PooledOscRawData::~PooledOscRawData() {
  if (alloc_ok_) {
    // Only a block the pool actually gave is returned to it.
    pool_->Free(reinterpret_cast<char*>(data()));
    set_data(nullptr, 0);
  }
}

}  // namespace torvane
