/*
 * Runs the update daemon as an OS service. DaemonMain either installs or removes the service
 * registration, or hands ServiceMain to the service dispatcher. ServiceMain registers the control
 * handler and the volume and mouse device notices, then starts one IO thread. It wires the IPC
 * singleton, the listener and the update flow together, then blocks until the stop event or the
 * update-done event fires. The control handler turns stop requests and device arrivals or removals
 * into tasks posted to the IO thread, where they run in posting order. The handles, the status
 * record and the IO thread sit in one ServiceGlobals guarded by a single lock, and
 * InitServiceGlobals must run before the dispatcher starts ServiceMain.
 */
#include "daemon/torvane_daemon_service.h"

#include <memory>
#include <vector>

#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"
#include "daemon/torvane_ipc_listener_service.h"
#include "daemon/torvane_update_flow.h"
#include "daemon/write_event_log.h"
#include "platform/base/at_exit.h"
#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/base/platform_thread.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"
#include "platform/os/device_notify.h"
#include "platform/os/message_box.h"
#include "platform/os/named_event.h"
#include "platform/os/program_folder.h"
#include "platform/os/registry.h"
#include "platform/os/service.h"
#include "platform/os/text.h"

namespace {

// Opened, not created, in InitServiceGlobals. If no other process created it first, the handle
// stays null and the signal at the end of ServiceMain is skipped.
constexpr char kNotificationEventName[] = "Global\\TorvaneDaemonService.notification.event";
constexpr char kIOThreadName[] = "torvane_daemon_io_thread";
// Longest value name the lookup reads.
constexpr size_t kMaxValueName = 16383;
// How long a stop waits for the IO thread's current task (a package copy) to end.
constexpr base::TimeDelta kIOStopBound = base::TimeDelta::FromSeconds(60);

// Shared by the dispatcher thread, the control thread and the test hooks; every field is read and
// written under mu.
struct ServiceGlobals {
  base::Lock mu;
  // Value-initialised here; InitServiceGlobals later sets own-process type, stopped state and stop
  // as the only accepted control.
  os::SERVICE_STATUS status GUARDED_BY(mu){};
  os::SERVICE_STATUS_HANDLE status_handle GUARDED_BY(mu) = nullptr;
  // Null before ServiceMain starts the thread and again once the stop moves it out;
  // ServiceIOTaskRunner and PostToIO rely on this to tell that no thread runs.
  std::unique_ptr<base::Thread> io_thread GUARDED_BY(mu);
  os::HANDLE stop_event GUARDED_BY(mu) = nullptr;
  os::HANDLE update_done_event GUARDED_BY(mu) = nullptr;
  os::HANDLE notification_event GUARDED_BY(mu) = nullptr;
  base::TimeDelta stop_bound GUARDED_BY(mu) = kIOStopBound;
};

ServiceGlobals& Globals() {
  static ServiceGlobals* globals = new ServiceGlobals;  // the control thread may outlive main's statics
  return *globals;
}

// Publishes a plain state change. Exit code, checkpoint and wait hint are reset to zero each time,
// so a pending state never carries a progress hint. Before ServiceMain stores the status handle,
// only the cached record changes.
void ReportStatus(os::DWORD state) {
  ServiceGlobals& g = Globals();
  base::AutoLock lock(g.mu);
  g.status.dwCurrentState = state;
  g.status.dwWin32ExitCode = 0;
  g.status.dwCheckPoint = 0;
  g.status.dwWaitHint = 0;
  if (g.status_handle != nullptr) os::SetServiceStatus(g.status_handle, &g.status);
}

// Returns false when no IO thread runs (before the start, or after the stop took it) or the post
// is refused; callers drop the task in that case.
bool PostToIO(const base::Closure& task) {
  scoped_refptr<base::SingleThreadTaskRunner> runner = ServiceIOTaskRunner();
  return runner && runner->PostTask(FROM_HERE, task);
}

// The command is captured by value and sent by the update flow on the IO thread, not on the
// control thread that saw the device change.
void PostDeviceCommand(uint32_t command) {
  PostToIO([command] { ServiceUpdateFlow()->SendDeviceCommand(command); });
}

// Asks for interface-class notices, delivered to the service's control handler as
// SERVICE_CONTROL_DEVICEEVENT. Returns null on failure, which ServiceMain treats as fatal.
os::HDEVNOTIFY RegisterDeviceInterface(os::SERVICE_STATUS_HANDLE handle, const os::GUID& interface_class) {
  os::DEV_BROADCAST_DEVICEINTERFACE filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = os::DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = interface_class;
  return os::RegisterDeviceNotification(handle, &filter, os::DEVICE_NOTIFY_SERVICE_HANDLE);
}

// IO threads a stop gave up waiting for; they end with the process. Only ServiceMain's thread
// and tests touch the list.
std::vector<std::unique_ptr<base::Thread>>& AbandonedThreads() {
  static auto* threads = new std::vector<std::unique_ptr<base::Thread>>;
  return *threads;
}

// Stops linking and closes and deletes the channel, on the IO thread.
void CloseChannel() { ServiceListener()->StopLinking(); }

}  // namespace

TorvaneListenerService* ServiceListener() {
  static TorvaneListenerService* listener = new TorvaneListenerService;  // lives with the IPC singleton
  return listener;
}

TorvaneUpdateFlow* ServiceUpdateFlow() {
  static TorvaneUpdateFlow* flow = new TorvaneUpdateFlow;
  return flow;
}

// The runner is copied under the lock, so the caller keeps its reference even if the stop moves
// the thread out right afterwards.
scoped_refptr<base::SingleThreadTaskRunner> ServiceIOTaskRunner() {
  ServiceGlobals& g = Globals();
  base::AutoLock lock(g.mu);
  return g.io_thread ? g.io_thread->task_runner() : nullptr;
}

os::HANDLE ServiceUpdateDoneEvent() {
  base::AutoLock lock(Globals().mu);
  return Globals().update_done_event;
}

void JoinAbandonedIOThreadsForTesting() {
  for (auto& thread : AbandonedThreads()) thread->Stop();
  AbandonedThreads().clear();
}

void SetServiceStopBoundForTesting(base::TimeDelta bound) {
  base::AutoLock lock(Globals().mu);
  // A zero bound restores the 60-second default; it does not mean wait zero.
  Globals().stop_bound = bound.is_zero() ? kIOStopBound : bound;
}

os::SERVICE_STATUS_HANDLE ServiceStatusHandle() {
  base::AutoLock lock(Globals().mu);
  return Globals().status_handle;
}

int DaemonMain(int argc, char** argv) {
  base::AtExitManager at_exit;
  std::string args;
  // Arguments 1..n are joined with single spaces and lower-cased. So "/INSTALL" matches, but
  // "/install extra" does not and runs the service instead.
  for (int i = 1; i < argc; ++i) {
    if (i > 1) args += ' ';
    args += argv[i];
  }
  const std::string command = os::AsciiToLower(args);
  if (command == "/install") {
    InstallService();
    return 0;
  }
  if (command == "/uninstall") {
    UninstallService();
    return 0;
  }
  // Must come before the dispatcher, because ServiceMain waits on the events made here.
  InitServiceGlobals();
  const os::SERVICE_TABLE_ENTRY table[] = {{kDaemonServiceName, ServiceMain}, {nullptr, nullptr}};
  if (!os::StartServiceCtrlDispatcher(table)) WriteEventLog("Register Service Main Function Error!");
  WriteEventLog("WinMain Completed.");
  return 0;
}

// Returns true without changes when a service of this name already exists. If the first manager
// open fails, a second attempt is made, and that one reports a failure in a message box.
bool InstallService() {
  os::SC_HANDLE manager = os::OpenSCManager(nullptr, nullptr, os::SC_MANAGER_ALL_ACCESS);
  if (manager != nullptr) {
    os::SC_HANDLE existing = os::OpenService(manager, kDaemonServiceName, os::SERVICE_QUERY_CONFIG);
    os::CloseServiceHandle(manager);
    if (existing != nullptr) {
      os::CloseServiceHandle(existing);
      return true;
    }
  }
  manager = os::OpenSCManager(nullptr, nullptr, os::SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    os::MessageBox(nullptr, "Couldn't open service manager", kDaemonServiceName, os::MB_OK);
    return false;
  }
  // The module path is quoted so that a path with spaces is taken as one image name.
  const std::string image = "\"" + os::GetModuleFileName() + "\"";
  os::SC_HANDLE service = os::CreateService(
      manager, kDaemonServiceName, kDaemonServiceName, os::SERVICE_ALL_ACCESS, os::SERVICE_WIN32_OWN_PROCESS,
      os::SERVICE_DEMAND_START, os::SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, "", nullptr, nullptr);
  os::CloseServiceHandle(manager);
  if (service == nullptr) {
    os::MessageBox(nullptr, "Couldn't create service", kDaemonServiceName, os::MB_OK);
    return false;
  }
  os::CloseServiceHandle(service);
  return true;
}

// A manager that cannot be opened, or an absent service, counts as already uninstalled and gives
// true. Only a failure after the service was found gives false.
bool UninstallService() {
  os::SC_HANDLE manager = os::OpenSCManager(nullptr, nullptr, os::SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return true;
  os::SC_HANDLE existing = os::OpenService(manager, kDaemonServiceName, os::SERVICE_QUERY_CONFIG);
  os::CloseServiceHandle(manager);
  if (existing == nullptr) return true;
  os::CloseServiceHandle(existing);

  manager = os::OpenSCManager(nullptr, nullptr, os::SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    os::MessageBox(nullptr, "Couldn't open service manager", kDaemonServiceName, os::MB_OK);
    return false;
  }
  os::SC_HANDLE service = os::OpenService(manager, kDaemonServiceName, os::SERVICE_STOP | os::DELETE);
  if (service == nullptr) {
    os::CloseServiceHandle(manager);
    os::MessageBox(nullptr, "Couldn't open service", kDaemonServiceName, os::MB_OK);
    return false;
  }
  os::SERVICE_STATUS status;
  // The stop is requested but not waited for, and its result is not checked.
  os::ControlService(service, os::SERVICE_CONTROL_STOP, &status);
  const bool deleted = os::DeleteService(service) != 0;
  if (!deleted) WriteEventLog("Service could not be deleted.");
  os::CloseServiceHandle(service);
  os::CloseServiceHandle(manager);
  return deleted;
}

// Can be called again: events left from an earlier run are closed before new ones are made.
void InitServiceGlobals() {
  ServiceGlobals& g = Globals();
  {
    base::AutoLock lock(g.mu);
    g.status =
        os::SERVICE_STATUS{os::SERVICE_WIN32_OWN_PROCESS, os::SERVICE_STOPPED, os::SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
    g.status_handle = nullptr;
    for (os::HANDLE* event : {&g.stop_event, &g.update_done_event, &g.notification_event}) {
      if (*event != nullptr) os::CloseHandle(*event);
      *event = nullptr;
    }
    g.stop_event = os::CreateEvent(0, 0);
    g.update_done_event = os::CreateEvent(0, 0);
    g.notification_event = os::OpenEvent(os::EVENT_ALL_ACCESS, 0, kNotificationEventName);
  }
}

// Runs on the dispatcher's thread for the whole life of the service. The order of setup matters:
// the status handle must exist before device notices are registered against it, and the IO thread
// must run before anything is posted to it.
void ServiceMain(os::DWORD /*argc*/, char** /*argv*/) {
  ServiceGlobals& g = Globals();
  {
    base::AutoLock lock(g.mu);
    g.status.dwCurrentState = os::SERVICE_START_PENDING;
  }
  // From here on the control handler may be called, even while setup below is unfinished; PostToIO
  // drops its work until the IO thread is published.
  os::SERVICE_STATUS_HANDLE handle = os::RegisterServiceCtrlHandlerEx(kDaemonServiceName, ServiceHandleEx, nullptr);
  if (handle == nullptr) {
    WriteEventLog("Handler not installed.");
    return;
  }
  {
    base::AutoLock lock(g.mu);
    g.status_handle = handle;
  }
  ReportStatus(os::SERVICE_START_PENDING);

  os::HDEVNOTIFY volume_notify = RegisterDeviceInterface(handle, os::GUID_DEVINTERFACE_VOLUME);
  if (volume_notify == nullptr) {
    os::MessageBox(nullptr, "RegisterDeviceNotification Failed!", kDaemonServiceName, os::MB_OK);
    WriteEventLog("Register Device Interface Failed!");
    ReportStatus(os::SERVICE_STOPPED);
    return;
  }
  os::HDEVNOTIFY mouse_notify = RegisterDeviceInterface(handle, os::GUID_DEVINTERFACE_MOUSE);
  if (mouse_notify == nullptr) {
    os::MessageBox(nullptr, "RegisterDeviceNotification Failed!", kDaemonServiceName, os::MB_OK);
    WriteEventLog("Register Mouse Device Interface Failed!");
    // The volume registration is undone, so a failed start leaves no notice registered.
    os::UnregisterDeviceNotification(volume_notify);
    ReportStatus(os::SERVICE_STOPPED);
    return;
  }

  auto io_thread = std::make_unique<base::Thread>(kIOThreadName);
  base::Thread::Options options;
  options.message_loop_type = base::MessageLoop::TYPE_IO;
  io_thread->StartWithOptions(options);
  {
    base::AutoLock lock(g.mu);
    // Published only after the thread started, so posts never reach a thread that is not running.
    g.io_thread = std::move(io_thread);
  }

  // Wiring happens on this thread before StartLinking is posted, so the IO thread finds the
  // listener, the peer check and the flow complete when it first connects.
  TorvaneIPCImpl* ipc = TorvaneIPCImpl::GetInstance();
  ipc->SetListener(ServiceListener());
  ipc->SetChannelMode(IPC::Channel::MODE_CLIENT);
  ipc->SetPeerCheck(ServiceListener()->MakePeerCheck());
  ServiceListener()->set_update_flow(ServiceUpdateFlow());
  ServiceUpdateFlow()->set_ipc_impl(ipc);
  ServiceUpdateFlow()->set_update_done_event(ServiceUpdateDoneEvent());

  PostToIO([] { ServiceListener()->StartLinking(TorvaneIPCImpl::GetInstance()); });

  WriteEventLog("Ctrl Handler & Device Interface.");
  ReportStatus(os::SERVICE_RUNNING);

  // events[0] is the stop event and events[1] the update-done event, so WAIT_OBJECT_0 means a stop
  // and WAIT_OBJECT_0 + 1 means the update finished.
  bool updated = false;
  os::HANDLE events[2];
  {
    base::AutoLock lock(g.mu);
    events[0] = g.stop_event;
    events[1] = g.update_done_event;
  }
  for (;;) {
    const os::DWORD result = os::WaitForMultipleObjects(2, events, 0, os::INFINITE);
    if (result == os::WAIT_OBJECT_0 || result == os::WAIT_OBJECT_0 + 1) {
      updated = result == os::WAIT_OBJECT_0 + 1;
      break;
    }
    WriteEventLog("WaitForMultipleObjects error!");
    base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(100));  // a broken wait must not spin
  }
  // Only an end caused by the update reports pending here; an external stop was already reported
  // as pending by ServiceHandleEx.
  if (updated) ReportStatus(os::SERVICE_STOP_PENDING);
  WriteEventLog("Service Wait Completed!");

  // The IO thread finishes the task it runs (an update step may still set the update-done
  // event), closes the channel on its own thread and ends before anything it uses goes.
  // A task that never ends (a read stuck on the stick) must not hold the stop for ever: after
  // the bound the thread is left to the process's end.
  PostToIO(CloseChannel);
  // Manual-reset and unset at first. Shared ownership keeps the event alive for the posted task
  // even if this function stops waiting and returns first.
  auto drained = std::make_shared<base::WaitableEvent>(true, false);
  // Tasks run in posting order, so this signal fires only after CloseChannel and every earlier
  // task, such as a running update step, has finished.
  PostToIO([drained] { drained->Signal(); });
  std::unique_ptr<base::Thread> ending;
  base::TimeDelta bound;
  {
    base::AutoLock lock(g.mu);
    // Once the thread is moved out, ServiceIOTaskRunner returns null, so later posts from the
    // control thread are dropped instead of queued.
    ending = std::move(g.io_thread);
    bound = g.stop_bound;
  }
  if (drained->TimedWait(bound)) {
    // Stop joins the thread. The flow's update-done event is cleared only after that, so no IO
    // task still holds it when the handle is closed below.
    ending->Stop();
    ending.reset();
    ServiceUpdateFlow()->set_update_done_event(nullptr);
  } else {
    WriteEventLog("IO thread did not end in time.");
    // StopSoon asks the loop to quit without joining. The thread object is kept in the abandoned
    // list, so it is not destroyed while its task still runs.
    ending->StopSoon();
    AbandonedThreads().push_back(std::move(ending));
  }

  ReportStatus(os::SERVICE_STOPPED);
  WriteEventLog("Service stopped.");
  os::UnregisterDeviceNotification(volume_notify);
  os::UnregisterDeviceNotification(mouse_notify);
  os::HANDLE notification_event;
  {
    base::AutoLock lock(g.mu);
    os::CloseHandle(g.stop_event);
    os::CloseHandle(g.update_done_event);
    g.stop_event = nullptr;
    g.update_done_event = nullptr;
    notification_event = g.notification_event;
  }
  // Only an end caused by the update signals the named notification event.
  if (updated && notification_event != nullptr) os::SetEvent(notification_event);
}

// Runs on the service control thread. Any control other than stop or device event is answered with
// 0.
os::DWORD ServiceHandleEx(os::DWORD control, os::DWORD event_type, void* event_data, void* /*context*/) {
  switch (control) {
    case os::SERVICE_CONTROL_STOP: {
      // Pending is reported first, then the stop event wakes ServiceMain; the channel close is
      // posted here as well, ahead of the one ServiceMain posts.
      ReportStatus(os::SERVICE_STOP_PENDING);
      base::AutoLock lock(Globals().mu);
      os::SetEvent(Globals().stop_event);
    }
      PostToIO(CloseChannel);
      return 0;
    case os::SERVICE_CONTROL_DEVICEEVENT:
      return ProcessDeviceEvent(event_type, event_data);
    default:
      return 0;
  }
}

// Acts only on arrival and remove-complete notices that carry device-interface records. Other
// event types, a null payload or other broadcast kinds return 0 without effect. A record of
// neither class is logged as an arrival or removal but posts nothing.
os::DWORD ProcessDeviceEvent(os::DWORD event_type, void* event_data) {
  if (event_type != os::DBT_DEVICEARRIVAL && event_type != os::DBT_DEVICEREMOVECOMPLETE) return 0;
  if (event_data == nullptr) return 0;
  // The common header is checked before the cast to the larger interface record, since only its
  // device type says which layout follows.
  const auto* header = static_cast<const os::DEV_BROADCAST_HDR*>(event_data);
  if (header->dbch_devicetype != os::DBT_DEVTYP_DEVICEINTERFACE) return 0;
  const auto* record = static_cast<const os::DEV_BROADCAST_DEVICEINTERFACE*>(event_data);
  const bool volume = record->dbcc_classguid == os::GUID_DEVINTERFACE_VOLUME;
  const bool mouse = record->dbcc_classguid == os::GUID_DEVINTERFACE_MOUSE;

  if (event_type == os::DBT_DEVICEARRIVAL) {
    WriteEventLog("Device Interface Access.");
    if (volume) {
      WriteEventLog("USB Storage Device Arrived.");
      PostDeviceCommand(kCmdUDiskArrived);
      const std::string name = os::DeviceInterfaceName(record);
      WriteEventLog("Device Broadcast Interface. %s", name.c_str());
      // Looked up on the control thread before posting; -1 when no mounted-devices value matches,
      // and that -1 still reaches SetVolume.
      const int index = GetVolumeLetterIndex(name);
      WriteEventLog("USB Volumn Index: %d.", index);
      // Set with the run on the IO thread, so each run sees its own volume.
      PostToIO([index] {
        ServiceUpdateFlow()->SetVolume(index);
        ServiceUpdateFlow()->Run();
      });
    } else if (mouse) {
      WriteEventLog("Mouse Device Arrived.");
      PostDeviceCommand(kCmdMouseArrived);
    }
    return 0;
  }
  WriteEventLog("Device Interface Remove.");
  if (volume) {
    WriteEventLog("USB Storage Device Removed.");
    PostDeviceCommand(kCmdUDiskRemoved);
  } else if (mouse) {
    WriteEventLog("Mouse Device Removed.");
    PostDeviceCommand(kCmdMouseRemoved);
  }
  return 0;
}

std::string ReduceInterfaceName(const std::string& interface_name) {
  std::string name = interface_name;
  // Example: "A#B#C#{x}" is cut at '{' to "A#B#C#", cut at the last '#' to "A#B#C", then stripped
  // through the remaining last '#' to "C". A name with neither '{' nor '#' comes back unchanged.
  if (const size_t brace = name.find('{'); brace != std::string::npos) name.resize(brace);
  if (const size_t hash = name.rfind('#'); hash != std::string::npos) name.resize(hash);
  if (const size_t hash = name.rfind('#'); hash != std::string::npos) name.erase(0, hash + 1);
  return name;
}

// Scans the drive-letter values under the mounted-devices key, decodes each value's data and
// returns the letter of the first value whose text contains the reduced device part.
int GetVolumeLetterIndex(const std::string& interface_name) {
  const std::string reduced = ReduceInterfaceName(interface_name);
  if (!os::RegKeyExists(os::kMountedDevicesKey)) return -1;
  // An empty device part would match any value.
  if (reduced.empty()) return -1;
  for (const std::string& value_name : os::RegEnumValueNames(os::kMountedDevicesKey)) {
    // Only names starting with "\DosDevices" are used; names longer than the limit are skipped
    // too.
    if (value_name.size() > kMaxValueName || value_name.rfind("\\DosDevices", 0) != 0) continue;
    std::optional<os::RegistryValue> value = os::RegGetValue(os::kMountedDevicesKey, value_name);
    if (!value) continue;
    std::string text;
    // Binary data is used as it is; other types are taken from their text. For the text case the
    // ternary yields a temporary, whose life the const reference extends to the end of the loop
    // body.
    const std::vector<uint8_t>& bytes =
        value->type == os::REG_BINARY ? value->bytes : std::vector<uint8_t>(value->text.begin(), value->text.end());
    // Keeps every second byte, the low byte of each 16-bit little-endian unit: the bytes
    // 'A',0,'B',0 give "AB".
    for (size_t i = 0; i < bytes.size(); i += 2) text += static_cast<char>(bytes[i]);
    LOG(VERBOSE) << text;
    if (text.find(reduced) == std::string::npos) continue;
    const size_t slash = value_name.rfind('\\');
    // Skips a name that ends in a backslash, which has no letter after it.
    if (slash + 1 >= value_name.size()) continue;
    // For "\DosDevices\e:" the character after the last backslash is 'e', upper-cased to 'E',
    // which gives index 4.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value_name[slash + 1])));
    if (letter < 'A' || letter > 'Z') continue;
    return letter - 'A';
  }
  return -1;
}
