/*
 * Tests the emulated event, handle and completion-port calls. It covers event reset modes under
 * single and multiple waits, refusal of closed or unknown handles, the order and time-outs of
 * posted packets, completions of a bound device with their key, byte count and error, and the
 * waking of waiters when a port closes.
 */
#include "platform/os/completion_port.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/os/handle.h"
#include "platform/os/overlapped.h"

namespace os {
namespace {

TEST(HandleTest, EventsReleaseWaitersAsTheirResetModeSays) {
  // As the waits below show, the first argument makes the event manual-reset and the second sets
  // it initially: manual starts unset, automatic starts set.
  ScopedHandle manual(CreateEvent(1, 0));
  ScopedHandle automatic(CreateEvent(0, 1));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual.get(), 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(automatic.get(), 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(automatic.get(), 0));  // consumed

  std::thread setter([&] { SetEvent(manual.get()); });
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual.get(), INFINITE));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual.get(), 0));  // stays set
  setter.join();

  HANDLE both[] = {automatic.get(), manual.get()};
  // Wait-any reports index 1 because the automatic event was consumed above. Wait-all times out
  // until both events are set, and its success consumes the automatic one again.
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, 0, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, 1, 0));
  SetEvent(automatic.get());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, 1, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(automatic.get(), 0));
}

TEST(HandleTest, ClosedAndForgedHandlesAreRefused) {
  HANDLE event = CreateEvent(1, 1);
  ASSERT_TRUE(CloseHandle(event));
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(INVALID_HANDLE_VALUE, 0));
  // A handle value never handed out is refused the same way as the invalid handle.
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(reinterpret_cast<HANDLE>(0x7777), 0));
}

TEST(CompletionPortTest, TimesOutWithoutPacketAndDeliversPostedOnesInOrder) {
  ScopedHandle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  ASSERT_TRUE(port.IsValid());
  DWORD bytes = 1;
  ULONG_PTR key = 1;
  OVERLAPPED dummy;
  OVERLAPPED* ov = &dummy;
  // A time-out returns FALSE, sets WAIT_TIMEOUT and clears the OVERLAPPED pointer, which started
  // out pointing at dummy.
  EXPECT_FALSE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &ov, 10));
  EXPECT_EQ(WAIT_TIMEOUT, GetLastError());
  EXPECT_EQ(nullptr, ov);

  OVERLAPPED a, b;
  ASSERT_TRUE(PostQueuedCompletionStatus(port.get(), 10, 7, &a));
  ASSERT_TRUE(PostQueuedCompletionStatus(port.get(), 20, 8, &b));
  ASSERT_TRUE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &ov, 0));
  EXPECT_EQ(10u, bytes);
  EXPECT_EQ(7u, key);
  EXPECT_EQ(&a, ov);
  ASSERT_TRUE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &ov, 0));
  EXPECT_EQ(&b, ov);
}

TEST(CompletionPortTest, BoundDeviceCompletionsCarryKeyBytesAndErrors) {
  ScopedHandle device(CreateIoHandle());
  ScopedHandle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  ASSERT_EQ(port.get(), CreateIoCompletionPort(device.get(), port.get(), 1, 1));
  // A device can be bound to a port only once; a second binding, even with another key, returns
  // null.
  EXPECT_EQ(nullptr, CreateIoCompletionPort(device.get(), port.get(), 2, 1));  // bound once

  ScopedHandle event(CreateEvent(1, 1));
  OVERLAPPED ok, failed;
  ok.hEvent = event.get();
  BeginOverlapped(&ok);
  BeginOverlapped(&failed);
  // Issuing the operation resets its event, and an unfinished operation polled without waiting
  // reports ERROR_IO_INCOMPLETE.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event.get(), 0));  // reset when issued
  DWORD bytes = 0;
  EXPECT_FALSE(GetOverlappedResult(device.get(), &ok, &bytes, 0));
  EXPECT_EQ(ERROR_IO_INCOMPLETE, GetLastError());

  std::thread completer([&] {
    CompleteOverlapped(device.get(), &ok, 0xA00000, ERROR_SUCCESS);
    CompleteOverlapped(device.get(), &failed, 0, ERROR_TIMEOUT);
  });
  ULONG_PTR key = 0;
  OVERLAPPED* ov = nullptr;
  ASSERT_TRUE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &ov, 5000));
  EXPECT_EQ(&ok, ov);
  EXPECT_EQ(1u, key);
  EXPECT_EQ(0xA00000u, bytes);
  // A failed completion is still dequeued: the call returns FALSE with the operation's error, but
  // ov and bytes are filled in.
  EXPECT_FALSE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &ov, 5000));
  EXPECT_EQ(ERROR_TIMEOUT, GetLastError());
  EXPECT_EQ(&failed, ov);
  EXPECT_EQ(0u, bytes);
  completer.join();
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.get(), 0));
  ASSERT_TRUE(GetOverlappedResult(device.get(), &ok, &bytes, 1));
  EXPECT_EQ(0xA00000u, bytes);
}

TEST(CompletionPortTest, ClosingThePortWakesItsWaiters) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  std::vector<std::thread> waiters;
  std::vector<DWORD> errors(3, 0);
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      DWORD bytes;
      ULONG_PTR key;
      OVERLAPPED* ov;
      if (!GetQueuedCompletionStatus(port, &bytes, &key, &ov, INFINITE)) errors[i] = GetLastError();
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  CloseHandle(port);
  for (auto& t : waiters) t.join();
  // A waiter already blocked is woken with ERROR_ABANDONED_WAIT_0, while one that starts only
  // after the close finds the handle gone. The 20 ms sleep cannot make the outcome exact, so both
  // errors pass.
  for (DWORD e : errors) EXPECT_TRUE(e == ERROR_ABANDONED_WAIT_0 || e == ERROR_INVALID_HANDLE) << e;
}

}  // namespace
}  // namespace os
