// Device errors and the per-thread error slot.
//
// Every device operation that can fail reports a torvane::device::Error (0 success, negative
// errors) and stores it in the calling thread's slot, so a caller can ask afterwards what went
// wrong. A thread has a slot only while a ScopedDeviceError lives on it; the slot functions
// require one (HasDeviceError tells). Values never cross threads by themselves: work done on
// the device thread for another thread hands its LastDeviceError back with the reply.
#pragma once

#include <cstdint>

#include "platform/base/export.h"

namespace base {
class DictionaryValue;
class Value;
}  // namespace base

namespace torvane {
namespace device {

enum Error : int32_t {
  OK = 0,
  ERR_DEVICE_NO_START = -11,
  ERR_DEVICE_CLOSING = -12,
  ERR_READ_DEVICE = -13,
  ERR_WRITE_DEVICE = -14,
  ERR_DEVICE_LOCEKD = -15,
  ERR_DEVICE_OPEN = -16,
  ERR_DEVICE_INFO = -17,
  ERR_DEVICE_LOADFPGAFILE = -18,
  ERR_DEVICE_DOWNLOADFPGA = -19,
  ERR_DEVICE_TIMEOUT = -20,
  ERR_UNKNOWN = -21,
  ERR_ABORT = -22,
  ERR_FRAME_SIZE_NO_ALIGNED = -23,
  ERR_OSC_DEVICE_TIMEOUT_NOTTRIG = -24,
  ERR_FPGA_SEND_TIMEOUT = -25,
  ERR_SJA1000_CONFIG_NO_RESPOND = -26,
  ERR_PCIE_DEVICE = -200,
  ERR_PCIE_RESOURCES = -201,
  ERR_PCIE_SYSTEM = -202,
  ERR_PCIE_DSP_FIRMWARE_SECTION_DOWNLOAD = -203,
  ERR_PCIE_DSP_FIRMARE_START = -204,
  ERR_PCIE_CHECK_STATE = -205,
  ERR_BULK_PARSE = -206,
  ERR_DSP_READ_RETURN_NO_DATA = -207,
  ERR_OVERFLOW = -400,
  ERR_UNDERFLOW = -401,
  ERR_INVAILD_VALUE = -499,
};

// "device::" + the enumerator's name; "device::<unknown>" for any other value. Never null.
const char* ErrorToString(Error error);

// A new dictionary with one integer member "error" holding `error`; the caller owns it.
base::DictionaryValue* ErrorAsDictionary(Error error);
// The "error" member of a dictionary made by ErrorAsDictionary. A missing value or one that is
// not a dictionary fails a debug check; those and a dictionary without an integer "error" give
// ERR_UNKNOWN, so a broken reply never reads as success.
Error ErrorFromDictonary(const base::Value* value);

// The calling thread's slot.
Error LastDeviceError();
// Stores `error`; storing over an uncleared error is a debug check (the store goes ahead).
// Emits the instant trace event "change" of the category "device_error".
void SetDeviceError(Error error);
// Stores `error` only while the slot holds OK (then emits the same trace event).
void SetDeviceErrorIfNoError(Error error);
// The slot becomes OK.
void CleanError();
// Whether the calling thread has a ScopedDeviceError installed (whatever it holds).
bool HasDeviceError();

// Installs the calling thread's error slot for its lifetime. Construct and destroy it on the
// same thread, one per thread; it must outlive every device call made on that thread.
class TORVANE_EXPORT ScopedDeviceError {
 public:
  ScopedDeviceError();
  ~ScopedDeviceError();
  ScopedDeviceError(const ScopedDeviceError&) = delete;
  ScopedDeviceError& operator=(const ScopedDeviceError&) = delete;

 private:
  friend Error LastDeviceError();
  friend void SetDeviceError(Error error);
  friend void SetDeviceErrorIfNoError(Error error);
  friend void CleanError();

  Error error_;
};

}  // namespace device
}  // namespace torvane
