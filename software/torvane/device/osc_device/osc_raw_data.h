// One oscilloscope capture and the configuration snapshot it was taken under.
//
// Both are reference counted across threads and immutable once the collector has queued the
// capture. The snapshot's settings are detached from any thread, so a reader on another
// thread may read them; readers that share one snapshot take turns (its members refresh a
// cache on every read).
#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "platform/base/ref_counted.h"
#include "torvane/device/memory_usage_pool.h"
#include "torvane/device/osc_device/osc_device_property.h"
#include "torvane/device/osc_device/osc_types.h"

namespace base {
class DictionaryValue;
}  // namespace base

namespace torvane {

// Bytes of one capture: 16,000 for device type 2, else 4,000 (two inputs, one byte a sample).
TORVANE_EXPORT int OscCaptureSize(DeviceType type);

class TORVANE_EXPORT OscRawDataDeviceConfig : public OscDeviceProperty,
                                              public base::RefCountedThreadSafe<OscRawDataDeviceConfig> {
 public:
  // The settings are copies of `config` (not owned; a null one is a debug check), version `id`.
  OscRawDataDeviceConfig(int id, const base::DictionaryValue* config, bool hardware_diff);

  int id() const { return id_; }
  bool hardware_diff() const { return hardware_diff_; }

 private:
  friend struct base::DefaultRefCountedThreadSafeTraits<OscRawDataDeviceConfig>;
  ~OscRawDataDeviceConfig() override;

  const int id_;
  const bool hardware_diff_;
};

class TORVANE_EXPORT OscRawData : public base::RefCountedThreadSafe<OscRawData> {
 public:
  // Owns a zeroed buffer of the type's capture size.
  OscRawData(DeviceType type, scoped_refptr<OscRawDataDeviceConfig> config);
  OscRawData(const OscRawData&) = delete;
  OscRawData& operator=(const OscRawData&) = delete;

  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }
  int size() const { return size_; }
  // Samples per input.
  int chnl_size() const { return size_ / 2; }
  DeviceType type() const { return type_; }
  int id() const { return config_->id(); }
  bool hardware_diff() const { return config_->hardware_diff(); }
  const OscDeviceProperty& property() const { return *config_; }
  OscDeviceProperty& property() { return *config_; }

 protected:
  friend struct base::DefaultRefCountedThreadSafeTraits<OscRawData>;
  // Keeps `data` (freed as a byte array at the end when `owns`).
  OscRawData(uint8_t* data, int size, bool owns, DeviceType type, scoped_refptr<OscRawDataDeviceConfig> config);
  virtual ~OscRawData();

  void set_data(uint8_t* data, int size) {
    data_ = data;
    size_ = size;
  }

 private:
  uint8_t* data_ = nullptr;
  int size_ = 0;
  bool owns_ = false;
  DeviceType type_;
  scoped_refptr<OscRawDataDeviceConfig> config_;
};

// A capture whose bytes come from a MemoryUsagePool and go back to it with the last reference.
class TORVANE_EXPORT PooledOscRawData : public OscRawData {
 public:
  // Asks the pool at once (see alloc_ok).
  PooledOscRawData(DeviceType type, scoped_refptr<OscRawDataDeviceConfig> config, scoped_refptr<MemoryUsagePool> pool);

  // Asks the pool for the type's capture size; true when it gave it. Once it has, a further
  // call is a debug check and changes nothing.
  bool Alloc();
  bool alloc_ok() const { return alloc_ok_; }

 protected:
  ~PooledOscRawData() override;

 private:
  scoped_refptr<MemoryUsagePool> pool_;
  bool alloc_ok_ = false;
};

}  // namespace torvane
