// Services: the service manager and the service side of the Win32 stand-in.
//
// The manager's database is the table "services.json" of the machine folder (settings.h): one
// object per service name with "display_name", "image_path" (the program's full path in double
// quotes, optionally followed by arguments), "service_type", "start_type", "error_control" and
// "account". Changes rewrite it whole under a file lock, so the programs sharing a machine
// folder see each other's registrations.
//
// StartService runs the image as a plain child process (argument vector, no shell), marked in
// its environment as started by the manager for that service and given the manager's machine
// folder; the manager's process keeps the child's handle (process.h) and reaps it.
// StartServiceCtrlDispatcher fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT in any process
// the manager did not start. In a started one it runs the service's main function on a new
// thread and serves controls on the calling thread until that function has returned: from the
// socket "services/<name>.ctl" of the machine folder (owner-only, peers of another user than
// ours or root refused), from SIGTERM (taken as a stop) and from device notices
// (device_notify.h). ControlService, QueryServiceStatus and SendServiceDeviceNotice reach a
// running service through that socket; a service without a live socket is stopped.
//
// Control socket request: ServiceControlRequest, then `data_size` bytes (a device notice
// record); answer: the service's SERVICE_STATUS after the handler ran.
//
// Any thread may call these functions; handles are os handles (handle.h), closed with
// CloseServiceHandle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/time.h"
#include "platform/os/handle.h"

namespace os {

using SC_HANDLE = HANDLE;
using SERVICE_STATUS_HANDLE = HANDLE;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD DELETE = 0x00010000;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;

constexpr DWORD SERVICE_ACCEPT_STOP = 1;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_DEVICEEVENT = 11;

constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;

// Also the answer on the control socket (little-endian fields).
struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
static_assert(sizeof(SERVICE_STATUS) == 28);

struct ServiceControlRequest {
  DWORD control;     // SERVICE_CONTROL_*
  DWORD event_type;  // device notices: DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE
  DWORD data_size;   // bytes that follow, at most kMaxServiceControlData
};
static_assert(sizeof(ServiceControlRequest) == 12);
constexpr DWORD kMaxServiceControlData = 4096;

// Manager side.
SC_HANDLE OpenSCManager(const char* machine_name, const char* database_name, DWORD access);
// Null with ERROR_SERVICE_EXISTS for a name already registered; names are 1 to 64 letters,
// digits, ".", "_" and "-" (ERROR_INVALID_NAME otherwise).
SC_HANDLE CreateService(SC_HANDLE manager, const char* service_name, const char* display_name, DWORD access,
                        DWORD service_type, DWORD start_type, DWORD error_control, const char* binary_path_name,
                        const char* load_order_group, DWORD* tag_id, const char* dependencies,
                        const char* service_start_name, const char* password);
// Null with ERROR_SERVICE_DOES_NOT_EXIST when the name is not registered.
SC_HANDLE OpenService(SC_HANDLE manager, const char* service_name, DWORD access);
BOOL StartService(SC_HANDLE service, DWORD argc, const char** argv);
// Sends a control and answers the status the service then reports (ERROR_SERVICE_NOT_ACTIVE
// when it does not run).
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
// Removes the registration (a running service runs on).
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

// The registration as stored ("image_path", "display_name", ...); false when there is none.
struct ServiceConfig {
  std::string display_name;
  std::string image_path;
  DWORD service_type = 0;
  DWORD start_type = 0;
  DWORD error_control = 0;
  std::string account;
};
bool QueryServiceConfig(SC_HANDLE service, ServiceConfig* config);

// Waits until the process that StartService started in this process for the service has
// ended; its exit code. False when none was started here or it still runs after `timeout`.
bool WaitForServiceProcess(SC_HANDLE service, base::TimeDelta timeout, int* exit_code);

// Service side.
using LPSERVICE_MAIN_FUNCTION = void (*)(DWORD argc, char** argv);
struct SERVICE_TABLE_ENTRY {
  const char* lpServiceName;
  LPSERVICE_MAIN_FUNCTION lpServiceProc;
};
// The table ends with an entry of nulls.
BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table);

using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD event_type, void* event_data, void* context);
// One status handle per service name for the process's life; registering again replaces the
// handler.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerEx(const char* service_name, LPHANDLER_FUNCTION_EX handler,
                                                   void* context);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);
// The status last set through the handle.
BOOL GetRecordedServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status);

// Hands a control to the service's handler: at once on the calling thread when no dispatcher
// serves this process (tests stand in for the control thread so), else queued to the
// dispatcher's thread. The handler's answer, or NO_ERROR once queued.
DWORD PostServiceControl(SERVICE_STATUS_HANDLE handle, DWORD control, DWORD event_type, const void* data,
                         DWORD data_size);

// A device notice record (device_notify.h) over the running service's control socket; false
// (last error set) when the service does not run or the record is malformed.
BOOL SendServiceDeviceNotice(SC_HANDLE service, DWORD event_type, const std::vector<uint8_t>& record);

// The host path of the control socket of service `name`.
std::string ServiceControlSocketPath(const std::string& name);

}  // namespace os
