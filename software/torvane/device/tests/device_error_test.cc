/*
 * Tests the device error codes and the per-thread slot that holds the last one. ErrorToString
 * names each known code and gives device::<unknown> for anything else. ScopedDeviceError installs
 * a slot for the calling thread; SetDeviceError, SetDeviceErrorIfNoError, CleanError and
 * LastDeviceError act only on that thread's slot, and without a slot stores are dropped and reads
 * give OK. Errors also round-trip through a one-key dictionary, and each accepted store emits an
 * instant trace event on the storing thread.
 */
#include "torvane/device/device_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/base/logging.h"
#include "platform/base/trace_event.h"
#include "platform/base/values.h"

namespace torvane {
namespace device {
namespace {

TEST(DeviceErrorTest, Texts) {
  struct Case {
    int value;
    const char* text;
  };
  // Gaps between codes, positive values and unlisted negatives all map to the unknown text.
  const Case cases[] = {
      {0, "device::OK"},
      {-11, "device::ERR_DEVICE_NO_START"},
      {-15, "device::ERR_DEVICE_LOCEKD"},
      {-16, "device::ERR_DEVICE_OPEN"},
      {-20, "device::ERR_DEVICE_TIMEOUT"},
      {-26, "device::ERR_SJA1000_CONFIG_NO_RESPOND"},
      {-200, "device::ERR_PCIE_DEVICE"},
      {-204, "device::ERR_PCIE_DSP_FIRMARE_START"},
      {-207, "device::ERR_DSP_READ_RETURN_NO_DATA"},
      {-400, "device::ERR_OVERFLOW"},
      {-401, "device::ERR_UNDERFLOW"},
      {-499, "device::ERR_INVAILD_VALUE"},
      {-300, "device::<unknown>"},
      {1, "device::<unknown>"},
      {-10, "device::<unknown>"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(ErrorToString(static_cast<Error>(c.value)), c.text) << c.value;
  }
}

TEST(DeviceErrorTest, SlotStoresClearsAndKeepsFirstError) {
  ScopedDeviceError scoped;
  // HasDeviceError reports only that a slot is installed; it is true here while the slot still
  // holds OK.
  EXPECT_TRUE(HasDeviceError());
  EXPECT_EQ(LastDeviceError(), OK);

  SetDeviceError(ERR_DEVICE_TIMEOUT);
  // The conditional store keeps the first error, so the timeout stays.
  SetDeviceErrorIfNoError(ERR_INVAILD_VALUE);
  EXPECT_EQ(LastDeviceError(), ERR_DEVICE_TIMEOUT);

  CleanError();
  EXPECT_EQ(LastDeviceError(), OK);
  // After CleanError the slot holds OK again, so the conditional store now takes effect.
  SetDeviceErrorIfNoError(ERR_INVAILD_VALUE);
  EXPECT_EQ(LastDeviceError(), ERR_INVAILD_VALUE);
}

TEST(DeviceErrorTest, SetOverUnclearedErrorLogsAndStores) {
  logging::SetCheckState(true);
  ScopedDeviceError scoped;
  logging::ScopedLogCapture capture;
  // The first store over OK logs nothing.
  SetDeviceError(ERR_ABORT);
  EXPECT_FALSE(capture.Contains("Check failed"));
  // A second store without CleanError fails a check but still overwrites the slot.
  SetDeviceError(ERR_PCIE_SYSTEM);
  EXPECT_TRUE(capture.Contains("Check failed: last_error == OK. must CleanError()"));
  EXPECT_EQ(LastDeviceError(), ERR_PCIE_SYSTEM);
  logging::SetCheckState(false);
}

TEST(DeviceErrorTest, SlotIsPerThread) {
  ScopedDeviceError scoped;
  SetDeviceError(ERR_DEVICE_OPEN);

  bool other_had_slot = true;
  Error other_before = ERR_UNKNOWN;
  Error other_after = OK;
  // A new thread has no slot until it installs its own, which starts at OK. Its store never
  // reaches the main thread's slot.
  std::thread([&] {
    other_had_slot = HasDeviceError();
    ScopedDeviceError other;
    other_before = LastDeviceError();
    SetDeviceError(ERR_BULK_PARSE);
    other_after = LastDeviceError();
  }).join();

  EXPECT_FALSE(other_had_slot);
  EXPECT_EQ(other_before, OK);
  EXPECT_EQ(other_after, ERR_BULK_PARSE);
  EXPECT_EQ(LastDeviceError(), ERR_DEVICE_OPEN);
}

TEST(DeviceErrorTest, NoSlotAfterScopeAndStrayCallsAreHarmless) {
  { ScopedDeviceError scoped; }
  EXPECT_FALSE(HasDeviceError());
  SetDeviceError(ERR_ABORT);  // callers must not; the value goes nowhere
  EXPECT_EQ(LastDeviceError(), OK);
  // The stray store did not install a slot.
  EXPECT_FALSE(HasDeviceError());
}

TEST(DeviceErrorTest, SecondInstallReplacesAndMismatchedDestroyClears) {
  logging::SetCheckState(true);
  logging::ScopedLogCapture capture;
  // Installing a second slot while one exists fails a check and replaces the first one, so later
  // stores go to the newer slot.
  auto* first = new ScopedDeviceError;
  auto* second = new ScopedDeviceError;
  EXPECT_TRUE(capture.Contains("Check failed: !lazy_tls_ptr.Pointer()->Get(). "));
  SetDeviceError(ERR_ABORT);  // lands in the newer one
  // Deleting the older slot, which is no longer installed, fails a check and still clears the
  // thread's slot, although second is alive.
  delete first;
  EXPECT_TRUE(capture.Contains("Check failed: lazy_tls_ptr.Pointer()->Get() == this ("));
  EXPECT_FALSE(HasDeviceError());
  delete second;
  logging::SetCheckState(false);
}

TEST(DeviceErrorTest, DictionaryRoundTrip) {
  // The dictionary holds exactly one integer, "error", set to the code's numeric value: -16 for
  // ERR_DEVICE_OPEN.
  std::unique_ptr<base::DictionaryValue> dictionary(ErrorAsDictionary(ERR_DEVICE_OPEN));
  ASSERT_TRUE(dictionary);
  EXPECT_EQ(dictionary->size(), 1u);
  int value = 0;
  ASSERT_TRUE(dictionary->GetInteger("error", &value));
  EXPECT_EQ(value, -16);
  EXPECT_EQ(ErrorFromDictonary(dictionary.get()), ERR_DEVICE_OPEN);
  std::unique_ptr<base::DictionaryValue> ok(ErrorAsDictionary(OK));
  EXPECT_EQ(ErrorFromDictonary(ok.get()), OK);
}

// Whatever is not an error dictionary never reads as success.
TEST(DeviceErrorTest, BrokenDictionariesAreNotSuccess) {
  logging::SetCheckState(true);
  logging::ScopedLogCapture capture;
  // A null value, a non-dictionary, a missing key and a string value all give ERR_UNKNOWN. The
  // first two also fail checks.
  EXPECT_EQ(ErrorFromDictonary(nullptr), ERR_UNKNOWN);
  EXPECT_TRUE(capture.Contains("Check failed: value. "));
  std::unique_ptr<base::Value> integer(base::Value::CreateIntegerValue(-16));
  EXPECT_EQ(ErrorFromDictonary(integer.get()), ERR_UNKNOWN);
  EXPECT_TRUE(capture.Contains("Check failed: value->IsType(base::Value::TYPE_DICTIONARY). "));
  base::DictionaryValue empty;
  EXPECT_EQ(ErrorFromDictonary(&empty), ERR_UNKNOWN);
  base::DictionaryValue text;
  text.SetString("error", "-16");
  EXPECT_EQ(ErrorFromDictonary(&text), ERR_UNKNOWN);
  logging::SetCheckState(false);
}

TEST(DeviceErrorTest, StoresAreTracedOnTheStoringThread) {
  ScopedDeviceError scoped;
  base::debug::ScopedTraceCapture capture({"device_error"});
  SetDeviceError(ERR_DEVICE_TIMEOUT);
  SetDeviceErrorIfNoError(ERR_ABORT);  // kept out: no store, no event
  CleanError();                        // no event
  SetDeviceErrorIfNoError(ERR_ABORT);
  // Only the two accepted stores appear in the category, each an instant event on this thread.
  const auto events = capture.Find("change", "device_error");
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_EQ(event.phase, base::debug::TraceEvent::PHASE_INSTANT);
    EXPECT_EQ(event.thread_id, base::PlatformThread::CurrentId());
  }
  EXPECT_EQ(capture.events().size(), 2u);
}

}  // namespace
}  // namespace device
}  // namespace torvane
