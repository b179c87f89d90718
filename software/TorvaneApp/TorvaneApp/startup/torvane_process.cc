#include "TorvaneApp/TorvaneApp/startup/torvane_process.h"

#include <mutex>

#include "loopbridge/thread_mfc.h"
#include "platform/base/command_line.h"
#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/common/notification_service.h"
#include "torvane/device/device_error.h"

namespace {

base::Lock g_mu;
TorvaneProcess* g_process GUARDED_BY(g_mu) = nullptr;
TorvaneProcess::StarterFactory g_factory GUARDED_BY(g_mu);

}  // namespace

TorvaneProcess::TorvaneProcess() {
  {
    base::AutoLock lock(g_mu);
    if (g_process != nullptr) {
      DEBUG_CHECK_MSG(false, "Create OscProcess more than once.");
    } else {
      g_process = this;
      registered_ = true;
    }
  }
  for (int id = 0; id < common::CommonThread::ID_COUNT; ++id) common::CommonThread::SetDelegate(id, this);
}

TorvaneProcess::~TorvaneProcess() {
  // The starter's destructor takes the device layer down on thread 3, which must still run.
  starter_.reset();
  ShutdownThreadsAndCleanUp();
  for (int id = 0; id < common::CommonThread::ID_COUNT; ++id) {
    if (common::CommonThread::GetDelegate(id) == this) common::CommonThread::SetDelegate(id, nullptr);
  }
  for (ThreadResources& resources : resources_) {
    delete resources.notification_service;
    delete resources.device_error;
    resources = ThreadResources{};
  }
  base::AutoLock lock(g_mu);
  if (registered_ && g_process == this) g_process = nullptr;
}

TorvaneProcess* TorvaneProcess::Get() {
  base::AutoLock lock(g_mu);
  if (g_process == nullptr) DEBUG_CHECK_MSG(false, "call GetOscProcess before OscProcess create.");
  return g_process;
}

void TorvaneProcess::StartDestroy() {
  TorvaneProcess* process = nullptr;
  {
    base::AutoLock lock(g_mu);
    process = g_process;
  }
  if (process == nullptr) {
    DEBUG_CHECK_MSG(false, "call StartDestroy without OscProcess created.");
    return;
  }
  delete process;
}

void TorvaneProcess::SetStarterFactory(StarterFactory factory) {
  base::AutoLock lock(g_mu);
  g_factory = std::move(factory);
}

void TorvaneProcess::Init(const base::TickClock* clock) {
  logging::SetLogFile("TorvaneApp.log", /*recreate=*/true);
  logging::SetCheckState(false);
  LOG(INFO) << "log init";
  // The bridge's pump factory can be installed once per process (a test may start the program
  // twice); the thread that installs it is the one whose loop the skin engine runs.
  static std::once_flag mark_once;
  std::call_once(mark_once, [] { loopbridge::InitMFCThread(); });
  common::CommonThreadManager::Init(clock);
  const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  simulate_ = command_line != nullptr && command_line->HasSwitch("Simulate");
  StarterFactory factory;
  {
    base::AutoLock lock(g_mu);
    factory = g_factory;
  }
  starter_.reset();
  if (factory)
    starter_ = factory(common::CommonThread::GetMessageLoopProxyForThread(common::CommonThread::ID_IO), simulate_);
  // A device layer that does not come up is no error: recording goes through the board access
  // library's own device object, which reports its own readiness.
  if (starter_) starter_->CreateAndInit();
}

void TorvaneProcess::MessageLoopStart() { loopbridge::MessageLoopStart(); }
void TorvaneProcess::MessageLoopQuit() { loopbridge::MessageLoopQuit(); }

void TorvaneProcess::InitThread(int id) {
  if (id < 0 || id >= common::CommonThread::ID_COUNT) return;
  ThreadResources& resources = resources_[id];
  delete resources.notification_service;
  delete resources.device_error;
  resources.notification_service = common::NotificationService::Create();
  resources.device_error = new torvane::device::ScopedDeviceError();
}

void TorvaneProcess::CleanUpThread(int id) {
  if (id < 0 || id >= common::CommonThread::ID_COUNT) return;
  ThreadResources& resources = resources_[id];
  delete resources.notification_service;
  delete resources.device_error;
  resources = ThreadResources{};
}
