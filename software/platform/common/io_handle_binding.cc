/*
 * Binds an overlapped os handle to its own completion port and runs a thread that waits on that
 * port, turning each dequeued packet into a PostIOCompletion on the IO message pump for the
 * handle. Create registers the handler with the calling thread's IO loop before the thread starts;
 * destruction closes the port, joins the thread and then unregisters. The static asserts let a
 * pointer to the os record be reinterpreted as the loop's context record.
 */
#include "platform/common/io_handle_binding.h"

#include <cstddef>

#include "platform/base/message_loop.h"
#include "platform/os/completion_port.h"
#include "platform/os/overlapped.h"

namespace common {

// The loop's context record and the os record are the same bytes.
static_assert(sizeof(os::OVERLAPPED) == sizeof(base::Overlapped));
static_assert(offsetof(os::OVERLAPPED, Offset) == offsetof(base::Overlapped, offset));
static_assert(offsetof(os::OVERLAPPED, hEvent) == offsetof(base::Overlapped, event));

std::unique_ptr<IOHandleBinding> IOHandleBinding::Create(os::HANDLE handle,
                                                         base::MessagePumpForIO::IOHandler* handler) {
  base::MessageLoopForIO* loop = base::MessageLoopForIO::current();
  if (!loop || !handler) return nullptr;
  // A new port with key 0 and a concurrency of 1, since only the forwarding thread dequeues from
  // it.
  os::HANDLE port = os::CreateIoCompletionPort(handle, nullptr, 0, 1);
  if (!port) return nullptr;
  loop->RegisterIOHandler(reinterpret_cast<base::IOHandle>(handle), handler);
  return std::unique_ptr<IOHandleBinding>(new IOHandleBinding(handle, port));
}

IOHandleBinding::IOHandleBinding(os::HANDLE handle, os::HANDLE port)
    : handle_(handle), port_(port), thread_(&IOHandleBinding::Forward, this) {}

IOHandleBinding::~IOHandleBinding() {
  os::CloseHandle(port_);  // wakes the forwarding thread
  // Joined before unregistering, so no completion is posted after the handler has been removed.
  thread_.join();
  if (base::MessageLoopForIO* loop = base::MessageLoopForIO::current())
    loop->UnregisterIOHandler(reinterpret_cast<base::IOHandle>(handle_));
}

void IOHandleBinding::Forward() {
  for (;;) {
    os::DWORD bytes = 0;
    os::ULONG_PTR key = 0;
    os::OVERLAPPED* overlapped = nullptr;
    os::BOOL ok = os::GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, os::INFINITE);
    // A null record means no packet was dequeued, which is what the wait returns once the port is
    // closed.
    if (!overlapped) return;  // the port was closed
    // A failed transfer still dequeues its record; its error code is passed on in place of 0.
    uint32_t error = ok ? 0 : os::GetLastError();
    auto* context = reinterpret_cast<base::MessagePumpForIO::IOContext*>(overlapped);
    base::MessagePumpForIO::PostIOCompletion(reinterpret_cast<base::IOHandle>(handle_), context, bytes, error);
  }
}

}  // namespace common
