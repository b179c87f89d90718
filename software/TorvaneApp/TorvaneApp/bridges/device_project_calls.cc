/*
 * Gives the front panel one call per device, data-loop, project and workspace operation, each a
 * thin wrapper over a process-wide object; device and workspace calls answer 0 when that object is
 * missing. GetDeviceObject creates the device lazily under the device's lock and hooks the data
 * loop to it. Tests can swap in their own device, which is then never released here. Configuration
 * writes and a recording's start share ConfigLock, so a write either ends before the engine reads
 * the configuration or runs after the device has started. After the device takes a write, its
 * whole configuration is read back and saved to init_config.xml in the program folder.
 */
#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"

#include "TorvaneApp/TorvaneApp/bridges/torvane_project_proxy.h"
#include "TorvaneApp/TorvaneApp/config/init_config.h"
#include "TorvaneApp/TorvaneApp/engine/torvane_data_loop.h"
#include "pelmar/get_pelmar.h"
#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/os/program_folder.h"
#include "torvane/device/recording_config_rule.h"
#include "workfold/workfold.h"

namespace {

// obtained records that GetPelmar was already asked, so a null answer is kept and not asked again
// until a release or a test reset; owned tells ReleaseDeviceObject whether the device is its to
// Release.
struct DeviceObject {
  base::Lock mu;
  // State below is protected by mu.
  bool obtained GUARDED_BY(mu) = false;
  bool owned GUARDED_BY(mu) = false;
  IPelmar* device GUARDED_BY(mu) = nullptr;
};

DeviceObject& Device() {
  static DeviceObject* object = new DeviceObject;  // outlives every thread that may ask
  return *object;
}

// Orders configuration changes among themselves and against a recording's start.
base::Lock& ConfigLock() {
  static base::Lock* lock = new base::Lock;  // outlives every thread that may ask
  return *lock;
}

// Returns whatever the proxy holds, null included, and every workspace call below checks that
// pointer and answers 0 for null.
IWorkspace* Workspace() {
  IWorkspace* work_space = TorvaneProjectProxy::GetInstance()->workspace();
  DEBUG_CHECK(work_space);
  return work_space;
}

}  // namespace

IPelmar* GetDeviceObject() {
  DeviceObject& object = Device();
  // One device for every thread: GetPelmar can block about a second on the hardware path.
  base::AutoLock lock(object.mu);
  // The data loop is registered in the same locked step that creates the device, so no caller can
  // get the device before the engine is hooked to it; a null device stays null for later callers
  // because obtained is already true.
  if (!object.obtained) {
    object.obtained = true;
    object.device = GetPelmar();
    object.owned = true;
    if (object.device != nullptr) object.device->SetSampDataRead(TorvaneDataLoop::GetInstance());
  }
  return object.device;
}

void ReleaseDeviceObject() {
  DeviceObject& object = Device();
  base::AutoLock lock(object.mu);
  // A test device has owned false, so it is only dropped, because the test still owns it; owned
  // itself is left alone until the next GetPelmar or test call sets it.
  if (object.device != nullptr && object.owned) object.device->Release();
  object.device = nullptr;
  object.obtained = false;
}

// A non-null device is marked obtained, so GetPelmar is never called while it is set; null clears
// obtained, so the next GetDeviceObject asks GetPelmar afresh.
void SetDeviceObjectForTesting(IPelmar* device) {
  DeviceObject& object = Device();
  base::AutoLock lock(object.mu);
  object.device = device;
  object.obtained = device != nullptr;
  object.owned = false;
}

int DeviceGetStatus(unsigned* device_status) {
  // DEBUG_CHECK's result is used as the guard, so a null output pointer answers 0 before the
  // device is even fetched.
  if (!DEBUG_CHECK(device_status)) return 0;
  IPelmar* device = GetDeviceObject();
  return device != nullptr ? device->GetDeviceStatus(*device_status) : 0;
}

int DeviceGetInfo(_DEVICE_INFO* device_info) {
  if (!DEBUG_CHECK(device_info)) return 0;
  IPelmar* device = GetDeviceObject();
  return device != nullptr ? device->GetPlateward(*device_info) : 0;
}

int DeviceGetConfig(_PELMAR_CONFIG* config) {
  if (!DEBUG_CHECK(config)) return 0;
  IPelmar* device = GetDeviceObject();
  return device != nullptr ? device->GetConfig(*config) : 0;
}

int DeviceSetConfig(const _PELMAR_CONFIG& config) {
  IPelmar* device = GetDeviceObject();
  if (device == nullptr) return 0;
  // The user-interface thread and the services' threads change the configuration: one change
  // at a time from the device to the file, so the file ends as the device's last state.
  base::AutoLock lock(ConfigLock());
  // The check runs under ConfigLock, so it sees any recording that DeviceStartRecordAfter started.
  // A refused change answers 0 and leaves both the device and init_config.xml untouched.
  if (const char* reason = RecordingConfigRefusal(device, config)) {
    LOG(WARNING) << "configuration refused: " << reason;
    return 0;
  }
  const int result = device->SetConfig(config);
  if (result) {
    // The read-back asks for the whole configuration whatever selector the caller used, so the
    // file gets the full state. If the read-back fails, the file is left as it was, but the
    // device's result is still returned.
    _PELMAR_CONFIG back{};
    back.selector = kConfigSelectAll;
    if (DeviceGetConfig(&back)) WriteInitConfig(back, os::ProgramFolderPath("init_config.xml"));
  }
  return result;
}

int DeviceGetBaudRate(uint8_t channel, unsigned* bit_rate) {
  IPelmar* device = GetDeviceObject();
  return device != nullptr ? device->GetBaudRate(channel, bit_rate) : 0;
}

int DeviceStartRecord() {
  IPelmar* device = GetDeviceObject();
  return device != nullptr ? device->StartRecord() : 0;
}

int DeviceStartRecordAfter(const std::function<bool()>& start_engine, bool* engine_started) {
  // ConfigLock is held across both the engine's start and the device's, so a concurrent
  // DeviceSetConfig waits and then meets a recording device. engine_started must be non-null, and
  // the device starts only when start_engine answered true.
  base::AutoLock lock(ConfigLock());
  *engine_started = start_engine();
  return *engine_started ? DeviceStartRecord() : 0;
}

int DeviceStopRecord() {
  IPelmar* device = GetDeviceObject();
  return device != nullptr ? device->StopRecord() : 0;
}

int DeviceIsReady() {
  IPelmar* device = GetDeviceObject();
  return device != nullptr ? device->IsDeviceReady() : 0;
}

// These go to the data loop, not the device; the loop's bool becomes 1 or 0.
int LoopReadChannelFrames(uint8_t channel, uint16_t count, uint64_t first, std::vector<_CAN_RECORD>* can_record) {
  if (!DEBUG_CHECK(can_record)) return 0;
  return TorvaneDataLoop::GetInstance()->ReadChannelFrames(channel, count, first, can_record) ? 1 : 0;
}

int LoopReadLastWaveEvent(uint8_t channel, ADCRecordHead* head1, std::vector<uint8_t>* samples1, ADCRecordHead* head2,
                          std::vector<uint8_t>* samples2, uint32_t* position) {
  return TorvaneDataLoop::GetInstance()->ReadLastWaveEvent(channel, head1, samples1, head2, samples2, position) ? 1 : 0;
}

// Unlike the device calls, these pass the proxy's answers through with no null check.
IProject* ProjectGetCurrent() { return TorvaneProjectProxy::GetInstance()->project(); }
IWorkspace* ProjectGetWorkspace() { return TorvaneProjectProxy::GetInstance()->workspace(); }
bool ProjectCreateNew() { return TorvaneProjectProxy::GetInstance()->NewProject(); }
bool ProjectCloseCurrent() { return TorvaneProjectProxy::GetInstance()->CloseProject(); }
std::string ProjectGetName() { return TorvaneProjectProxy::GetInstance()->GetProjectName(); }

// changed is optional. It is set only when a workspace exists, from the workspace's nonzero list
// flag, while the return value is the workspace's own result.
int WorkspaceRefresh(bool* changed) {
  IWorkspace* work_space = Workspace();
  if (work_space == nullptr) return 0;
  int list_changed = 0;
  const int result = work_space->Refresh(&list_changed);
  if (changed != nullptr) *changed = list_changed != 0;
  return result;
}

int WorkspaceGetProjectCount(int* count) {
  IWorkspace* work_space = Workspace();
  return work_space != nullptr ? work_space->GetProjectCount(count) : 0;
}

// A null name answers 0 without asking the workspace.
int WorkspaceGetProjectName(unsigned index, std::string* name) {
  IWorkspace* work_space = Workspace();
  return work_space != nullptr && name != nullptr ? work_space->GetProjectName(index, *name) : 0;
}

int WorkspaceDeleteProject(const std::string& name) {
  IWorkspace* work_space = Workspace();
  return work_space != nullptr ? work_space->DeleteProject(name) : 0;
}

int WorkspaceDeleteAll() {
  IWorkspace* work_space = Workspace();
  return work_space != nullptr ? work_space->DeleteAll() : 0;
}
