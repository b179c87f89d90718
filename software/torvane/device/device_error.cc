/*
 * Implements the per-thread error slot: each thread has its own thread_local pointer,
 * ScopedDeviceError installs itself there for its lifetime, and the free functions read and write
 * the installed object's error_ through that pointer. The file also names errors and wraps them in
 * a one-member dictionary, so an error can travel back with a reply from another thread.
 */
#include "torvane/device/device_error.h"

#include <sstream>
#include <string>

#include "platform/base/logging.h"
#include "platform/base/trace_event.h"
#include "platform/base/values.h"

namespace torvane {
namespace device {

namespace {

// The per-thread pointer to the installed ScopedDeviceError; null while none is installed.
class ThreadSlot {
 public:
  ScopedDeviceError* Get() const { return current_; }
  void Set(ScopedDeviceError* p) { current_ = p; }

 private:
  ScopedDeviceError* current_ = nullptr;
};

struct LazyThreadSlot {
  ThreadSlot* Pointer() {
    // A function-local thread_local is created on first use in each thread, so every thread starts
    // with its own slot pointer at null.
    thread_local ThreadSlot slot;
    return &slot;
  }
} lazy_tls_ptr;

// The installed slot, or null after a debug check: on a thread without one, reads give OK
// and writes are dropped rather than reaching another thread's value.
ScopedDeviceError* Installed() {
  ScopedDeviceError* installed = lazy_tls_ptr.Pointer()->Get();
  DEBUG_CHECK(installed);
  return installed;
}

// The one key shared by ErrorAsDictionary and ErrorFromDictonary.
constexpr char kErrorKey[] = "error";

void TraceChange() { TRACE_EVENT_INSTANT0("device_error", "change"); }

}  // namespace

const char* ErrorToString(Error error) {
// The # operator stringizes each enumerator, so for example ERR_ABORT returns "device::ERR_ABORT".
#define DEVICE_ERROR_TEXT(name) \
  case name:                    \
    return "device::" #name;
  switch (error) {
    DEVICE_ERROR_TEXT(OK)
    DEVICE_ERROR_TEXT(ERR_DEVICE_NO_START)
    DEVICE_ERROR_TEXT(ERR_DEVICE_CLOSING)
    DEVICE_ERROR_TEXT(ERR_READ_DEVICE)
    DEVICE_ERROR_TEXT(ERR_WRITE_DEVICE)
    DEVICE_ERROR_TEXT(ERR_DEVICE_LOCEKD)
    DEVICE_ERROR_TEXT(ERR_DEVICE_OPEN)
    DEVICE_ERROR_TEXT(ERR_DEVICE_INFO)
    DEVICE_ERROR_TEXT(ERR_DEVICE_LOADFPGAFILE)
    DEVICE_ERROR_TEXT(ERR_DEVICE_DOWNLOADFPGA)
    DEVICE_ERROR_TEXT(ERR_DEVICE_TIMEOUT)
    DEVICE_ERROR_TEXT(ERR_UNKNOWN)
    DEVICE_ERROR_TEXT(ERR_ABORT)
    DEVICE_ERROR_TEXT(ERR_FRAME_SIZE_NO_ALIGNED)
    DEVICE_ERROR_TEXT(ERR_OSC_DEVICE_TIMEOUT_NOTTRIG)
    DEVICE_ERROR_TEXT(ERR_FPGA_SEND_TIMEOUT)
    DEVICE_ERROR_TEXT(ERR_SJA1000_CONFIG_NO_RESPOND)
    DEVICE_ERROR_TEXT(ERR_PCIE_DEVICE)
    DEVICE_ERROR_TEXT(ERR_PCIE_RESOURCES)
    DEVICE_ERROR_TEXT(ERR_PCIE_SYSTEM)
    DEVICE_ERROR_TEXT(ERR_PCIE_DSP_FIRMWARE_SECTION_DOWNLOAD)
    DEVICE_ERROR_TEXT(ERR_PCIE_DSP_FIRMARE_START)
    DEVICE_ERROR_TEXT(ERR_PCIE_CHECK_STATE)
    DEVICE_ERROR_TEXT(ERR_BULK_PARSE)
    DEVICE_ERROR_TEXT(ERR_DSP_READ_RETURN_NO_DATA)
    DEVICE_ERROR_TEXT(ERR_OVERFLOW)
    DEVICE_ERROR_TEXT(ERR_UNDERFLOW)
    DEVICE_ERROR_TEXT(ERR_INVAILD_VALUE)
  }
#undef DEVICE_ERROR_TEXT
  // The switch has no default, so any value that is not an enumerator, for example -1, ends up
  // here.
  return "device::<unknown>";
}

base::DictionaryValue* ErrorAsDictionary(Error error) {
  auto* dictionary = new base::DictionaryValue;
  // Stored as a plain integer, so for example ERR_ABORT is kept as -22.
  dictionary->SetInteger(kErrorKey, error);
  return dictionary;
}

Error ErrorFromDictonary(const base::Value* value) {
  if (!DEBUG_CHECK(value)) return ERR_UNKNOWN;
  if (!DEBUG_CHECK(value->IsType(base::Value::TYPE_DICTIONARY))) return ERR_UNKNOWN;
  const base::DictionaryValue* dictionary = nullptr;
  const bool ret = value->GetAsDictionary(&dictionary);
  if (!DEBUG_CHECK(ret)) return ERR_UNKNOWN;
  int error = ERR_UNKNOWN;
  if (!dictionary->GetInteger(kErrorKey, &error)) return ERR_UNKNOWN;
  // The integer is cast back as it is. A value outside the list still comes through, and
  // ErrorToString then names it "device::<unknown>".
  return static_cast<Error>(error);
}

Error LastDeviceError() {
  ScopedDeviceError* slot = Installed();
  return slot ? slot->error_ : OK;
}

void SetDeviceError(Error error) {
  ScopedDeviceError* slot = Installed();
  if (!slot) return;
  const Error last_error = slot->error_;
  if (last_error != OK) {
    logging::ReportCheckFailure("last_error == OK. must CleanError() before call device operate", __FILE__, __LINE__);
  }
  slot->error_ = error;
  TraceChange();
}

void SetDeviceErrorIfNoError(Error error) {
  ScopedDeviceError* slot = Installed();
  // Keeps the first error of a sequence: after ERR_READ_DEVICE, for example, a later
  // ERR_DEVICE_TIMEOUT is dropped and no trace event is emitted.
  if (!slot || slot->error_ != OK) return;
  slot->error_ = error;
  TraceChange();
}

void CleanError() {
  if (ScopedDeviceError* slot = Installed()) slot->error_ = OK;
}

// Reads the pointer directly rather than through Installed, so asking on a thread without a slot
// does not fail a debug check.
bool HasDeviceError() { return lazy_tls_ptr.Pointer()->Get() != nullptr; }

ScopedDeviceError::ScopedDeviceError() : error_(OK) {
  // A second ScopedDeviceError on the same thread fails this check and then replaces the first one
  // as the installed slot.
  DEBUG_CHECK(!lazy_tls_ptr.Pointer()->Get());
  lazy_tls_ptr.Pointer()->Set(this);
}

ScopedDeviceError::~ScopedDeviceError() {
  ScopedDeviceError* installed = lazy_tls_ptr.Pointer()->Get();
  // This catches destruction of a slot that is no longer installed. For example, when two slots
  // are nested, the inner one's destructor clears the pointer, so the outer one finds null here.
  if (installed != this) {
    std::ostringstream expr;
    expr << "lazy_tls_ptr.Pointer()->Get() == this (" << static_cast<void*>(installed) << " vs. "
         << static_cast<void*>(this) << ")";
    logging::ReportCheckFailure(expr.str().c_str(), __FILE__, __LINE__);
  }
  // The pointer is cleared even after a mismatch, so afterwards the thread has no slot at all.
  lazy_tls_ptr.Pointer()->Set(nullptr);
}

}  // namespace device
}  // namespace torvane
