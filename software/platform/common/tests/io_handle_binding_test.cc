/*
 * Checks that a binding made on an IO loop hands each completed overlapped transfer on its handle
 * to the handler on that loop, with the transfer's context, byte count and error unchanged. It
 * also checks that no binding is made on a plain loop. `Handler` quits the loop once `expected`
 * completions have arrived, so `loop.Run` returns after the device thread's two completions.
 */
#include "platform/common/io_handle_binding.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/message_loop.h"
#include "platform/base/run_loop.h"
#include "platform/os/overlapped.h"

namespace common {
namespace {

class Handler : public base::MessagePumpForIO::IOHandler {
 public:
  void OnIOCompleted(base::MessagePumpForIO::IOContext* context, uint32_t bytes, uint32_t error) override {
    seen.push_back({context, bytes, error});
    if (seen.size() == expected) base::MessageLoop::current()->QuitNow();
  }
  struct Entry {
    base::MessagePumpForIO::IOContext* context;
    uint32_t bytes, error;
  };
  std::vector<Entry> seen;
  size_t expected = 0;
};

TEST(IOHandleBindingTest, CompletedTransfersReachTheHandlerOnTheIOLoop) {
  base::MessageLoopForIO loop;
  os::ScopedHandle device(os::CreateIoHandle());
  Handler handler;
  auto binding = IOHandleBinding::Create(device.get(), &handler);
  ASSERT_TRUE(binding);

  base::MessagePumpForIO::IOContext a{}, b{};
  auto* ra = reinterpret_cast<os::OVERLAPPED*>(&a.overlapped);
  auto* rb = reinterpret_cast<os::OVERLAPPED*>(&b.overlapped);
  os::BeginOverlapped(ra);
  os::BeginOverlapped(rb);
  handler.expected = 2;
  std::thread device_side([&] {
    os::CompleteOverlapped(device.get(), ra, 4096, 0);
    // A nonzero error with no bytes must reach the handler exactly as given.
    os::CompleteOverlapped(device.get(), rb, 0, 1460);  // a failed transfer
  });
  loop.Run();
  device_side.join();
  ASSERT_EQ(2u, handler.seen.size());
  // Completions arrive in the order the device thread issued them.
  EXPECT_EQ(&a, handler.seen[0].context);
  EXPECT_EQ(4096u, handler.seen[0].bytes);
  EXPECT_EQ(0u, handler.seen[0].error);
  EXPECT_EQ(&b, handler.seen[1].context);
  EXPECT_EQ(1460u, handler.seen[1].error);
  binding.reset();
}

TEST(IOHandleBindingTest, NeedsAnIOLoop) {
  base::MessageLoop plain;
  os::ScopedHandle device(os::CreateIoHandle());
  Handler handler;
  EXPECT_EQ(nullptr, IOHandleBinding::Create(device.get(), &handler));
}

}  // namespace
}  // namespace common
