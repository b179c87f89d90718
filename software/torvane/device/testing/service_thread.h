// A thread as the device layer expects one, for tests: a notification service and a device
// error slot live on it from start to stop.
#pragma once

#include <functional>
#include <memory>

#include "platform/base/location.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"
#include "platform/common/notification_service.h"
#include "torvane/device/device_error.h"

namespace fake {

class ServiceThread {
 public:
  explicit ServiceThread(const char* name) : thread_(name) {
    thread_.Start();
    Run([this] {
      service_.reset(common::NotificationService::Create());
      error_ = std::make_unique<torvane::device::ScopedDeviceError>();
    });
  }
  ~ServiceThread() {
    Run([this] {
      error_.reset();
      service_.reset();
    });
    thread_.Stop();
  }
  ServiceThread(const ServiceThread&) = delete;
  ServiceThread& operator=(const ServiceThread&) = delete;

  // Runs `task` there and returns when it has run (and every task posted there before it).
  void Run(const std::function<void()>& task) {
    base::WaitableEvent done(false, false);
    thread_.task_runner()->PostTask(FROM_HERE, [&] {
      task();
      done.Signal();
    });
    done.Wait();
  }
  scoped_refptr<base::SingleThreadTaskRunner> task_runner() const { return thread_.task_runner(); }

 private:
  base::Thread thread_;
  std::unique_ptr<common::NotificationService> service_;
  std::unique_ptr<torvane::device::ScopedDeviceError> error_;
};

}  // namespace fake
