// The service manager, device notices, named events and the event log.
#include "platform/os/service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>

#include <string>
#include <vector>

#include "platform/os/device_notify.h"
#include "platform/os/event_log.h"
#include "platform/os/named_event.h"
#include "platform/os/registry.h"
#include "platform/os/testing/temp_machine_folder.h"

namespace os {
namespace {

// Registers a demand-start, own-process service whose display name equals its key name. The
// default image quotes a path that contains a space and adds one argument. The null account makes
// QueryServiceConfig report LocalSystem.
SC_HANDLE Create(SC_HANDLE manager, const char* name, const char* image = "\"/opt/x y/prog\" --flag") {
  return CreateService(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                       SERVICE_ERROR_NORMAL, image, nullptr, nullptr, "", nullptr, nullptr);
}

// Registrations live in the temporary machine folder. A duplicate name gives ERROR_SERVICE_EXISTS.
// Empty names, names with path parts or spaces, and names starting with a dot give
// ERROR_INVALID_NAME.
TEST(ServiceManagerTest, RegistrationsLiveInTheMachineFolder) {
  testing::TempMachineFolder machine;
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(nullptr, manager);
  EXPECT_EQ(nullptr, OpenService(manager, "Missing", SERVICE_ALL_ACCESS));
  EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());

  SC_HANDLE service = Create(manager, "Recorder.Service");
  ASSERT_NE(nullptr, service);
  // The second attempt carries a different image; the config read later still shows the first one,
  // so the existing registration is kept.
  EXPECT_EQ(nullptr, Create(manager, "Recorder.Service", "/other"));
  EXPECT_EQ(ERROR_SERVICE_EXISTS, GetLastError());
  for (const char* bad : {"", "../x", "a b", ".hidden"}) {
    EXPECT_EQ(nullptr, Create(manager, bad)) << bad;
    EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());
  }

  SC_HANDLE reader = OpenService(manager, "Recorder.Service", SERVICE_QUERY_CONFIG);
  ServiceConfig config;
  ASSERT_TRUE(QueryServiceConfig(reader, &config));
  // The image string is stored verbatim, quotes included.
  EXPECT_EQ("\"/opt/x y/prog\" --flag", config.image_path);
  EXPECT_EQ(SERVICE_DEMAND_START, config.start_type);
  EXPECT_EQ("LocalSystem", config.account);
  // A handle opened with only SERVICE_QUERY_CONFIG may read the config, but deleting through it is
  // denied.
  EXPECT_FALSE(DeleteService(reader)) << "opened without DELETE";
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());

  SERVICE_STATUS status{};
  // A freshly created service reports stopped, and asking it to stop fails as not active.
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(SERVICE_STOPPED, status.dwCurrentState);
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(ERROR_SERVICE_NOT_ACTIVE, GetLastError());

  // After deletion, the earlier reader handle can no longer query and the name can no longer be
  // opened, yet every handle still closes successfully.
  EXPECT_TRUE(DeleteService(service));
  EXPECT_FALSE(QueryServiceConfig(reader, &config));
  EXPECT_EQ(nullptr, OpenService(manager, "Recorder.Service", SERVICE_ALL_ACCESS));
  for (SC_HANDLE h : {reader, service, manager}) EXPECT_TRUE(CloseServiceHandle(h));
}

// /bin/true exits without ever connecting to a dispatcher, so StartService fails with
// ERROR_SERVICE_REQUEST_TIMEOUT. The process is still waited for, and its exit code of 0 is
// reported within the 30 s limit. The test process itself was not started by the manager, so its
// StartServiceCtrlDispatcher call fails as unable to connect.
TEST(ServiceManagerTest, StartingAProgramThatNeverServesFailsAndTheDispatcherRefusesOtherProcesses) {
  testing::TempMachineFolder machine;
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = Create(manager, "Quick", "/bin/true");
  EXPECT_FALSE(StartService(service, 0, nullptr));
  EXPECT_EQ(ERROR_SERVICE_REQUEST_TIMEOUT, GetLastError());
  int exit_code = -1;
  EXPECT_TRUE(WaitForServiceProcess(service, base::TimeDelta::FromSeconds(30), &exit_code));
  EXPECT_EQ(0, exit_code);

  const SERVICE_TABLE_ENTRY table[] = {{"Quick", [](DWORD, char**) {}}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcher(table));
  EXPECT_EQ(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, GetLastError());
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// Set by RecordingHandler; the notice test clears g_last_name before a notice, so an empty name
// afterwards shows the handler did not run.
DWORD g_last_event_type = 0;
std::string g_last_name;
// Control handler for RegisterServiceCtrlHandlerEx. It records only device events, taking the
// event type and the interface name out of the broadcast data, and answers NO_ERROR to every
// control.
DWORD RecordingHandler(DWORD control, DWORD event_type, void* data, void*) {
  if (control == SERVICE_CONTROL_DEVICEEVENT) {
    g_last_event_type = event_type;
    g_last_name = DeviceInterfaceName(static_cast<const DEV_BROADCAST_DEVICEINTERFACE*>(data));
  }
  return NO_ERROR;
}

// For a service status handle, only DEVICE_NOTIFY_SERVICE_HANDLE is accepted; the window-handle
// form returns null. The mouse registration ignores a volume notice and receives a mouse removal
// with its non-ASCII interface name intact. After one successful unregister, a second one fails
// and notices stop.
TEST(DeviceNoticeTest, RegistrationsGetTheNoticesOfTheirClassOnly) {
  testing::TempMachineFolder machine;
  SERVICE_STATUS_HANDLE status = RegisterServiceCtrlHandlerEx("Notices", RecordingHandler, nullptr);
  ASSERT_NE(nullptr, status);
  DEV_BROADCAST_DEVICEINTERFACE filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_MOUSE;
  EXPECT_EQ(nullptr, RegisterDeviceNotification(status, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
  HDEVNOTIFY mice = RegisterDeviceNotification(status, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
  ASSERT_NE(nullptr, mice);

  g_last_name.clear();
  RaiseDeviceNotice(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_VOLUME, "volume");
  EXPECT_EQ("", g_last_name);
  RaiseDeviceNotice(DBT_DEVICEREMOVECOMPLETE, GUID_DEVINTERFACE_MOUSE, "\\\\?\\HID#Mäuschen#{x}");
  EXPECT_EQ(DBT_DEVICEREMOVECOMPLETE, g_last_event_type);
  EXPECT_EQ("\\\\?\\HID#Mäuschen#{x}", g_last_name);

  EXPECT_TRUE(UnregisterDeviceNotification(mice));
  EXPECT_FALSE(UnregisterDeviceNotification(mice));
  g_last_name.clear();
  RaiseDeviceNotice(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_MOUSE, "gone");
  EXPECT_EQ("", g_last_name);
  // GuidToString gives the braced, upper-case, hyphenated form.
  EXPECT_EQ("{378DE44C-56EF-11D1-BC8C-00A0C91405DD}", GuidToString(GUID_DEVINTERFACE_MOUSE));
}

// D is already taken by a fixed drive, so the stick gets E. While it is attached, E reports
// removable and a MountedDevices value exists for E:. Detaching removes both, and a second detach
// fails.
TEST(DeviceNoticeTest, UsbVolumesTakeTheFirstFreeLetterFromD) {
  testing::TempMachineFolder machine;
  machine.AddDrive('D', "data");
  UsbVolume stick{"SER1", 2, "Ven", "Model X", "1.0", (machine.path() / "stick").string()};
  const std::optional<char> letter = AttachUsbVolume(stick);
  ASSERT_TRUE(letter);
  EXPECT_EQ('E', *letter);
  EXPECT_EQ(DRIVE_REMOVABLE, GetDriveType("E:\\"));
  // The interface name is built from the stick's vendor, model (with the space turned into an
  // underscore) and revision, then its first two fields joined by "&".
  EXPECT_EQ(
      "\\\\?\\STORAGE#Volume#_??_USBSTOR#Disk&Ven_Ven&Prod_Model_X&Rev_1.0#SER1&2#"
      "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}",
      UsbVolumeInterfaceName(stick));
  EXPECT_TRUE(RegGetValue(kMountedDevicesKey, "\\DosDevices\\E:"));
  EXPECT_TRUE(DetachUsbVolume(stick));
  EXPECT_FALSE(DetachUsbVolume(stick));
  EXPECT_EQ(DRIVE_NO_ROOT_DIR, GetDriveType("E:\\"));
  EXPECT_FALSE(RegGetValue(kMountedDevicesKey, "\\DosDevices\\E:"));
}

// OpenEvent on this Global name fails until a POSIX semaphore exists under the derived name, which
// contains no backslash. SetEvent posts that semaphore at most once, so two calls leave its value
// at 1. The semaphore is unlinked before and after the test, so a leftover from an earlier run
// cannot affect the result.
TEST(NamedEventTest, OpensOnlyAnExistingEventAndSetsItOnce) {
  testing::TempMachineFolder machine;
  EXPECT_EQ(nullptr, OpenEvent(EVENT_ALL_ACCESS, 0, "Global\\Test.event"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  const std::string name = NamedEventSemaphoreName("Global\\Test.event");
  EXPECT_EQ(std::string::npos, name.find('\\'));
  sem_unlink(name.c_str());
  sem_t* sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(SEM_FAILED, sem);
  HANDLE event = OpenEvent(EVENT_ALL_ACCESS, 0, "Global\\Test.event");
  ASSERT_NE(nullptr, event);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_TRUE(SetEvent(event));
  int value = -1;
  sem_getvalue(sem, &value);
  EXPECT_EQ(1, value);
  CloseHandle(event);
  sem_close(sem);
  sem_unlink(name.c_str());
}

// The first CreateEvent for a name reports ERROR_SUCCESS. A second one with the same name reports
// ERROR_ALREADY_EXISTS and returns the existing event still signalled, even though it asked for an
// unsignalled start. Once all three handles are closed, the name no longer opens.
TEST(NamedEventTest, AnEventCreatedByNameIsOpenedByNameWhileItsHandleIsOpen) {
  HANDLE created = CreateEvent(1, 0, "Test.local.event");
  ASSERT_NE(nullptr, created);
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  HANDLE opened = OpenEvent(EVENT_ALL_ACCESS, 0, "Test.local.event");
  ASSERT_NE(nullptr, opened);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(created, 0));
  EXPECT_TRUE(SetEvent(opened));  // the same event: manual reset, so it stays set
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(created, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(created, 0));
  HANDLE again = CreateEvent(0, 0, "Test.local.event");
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(again, 0)) << "the existing event, as it is";
  for (HANDLE handle : {created, opened, again}) CloseHandle(handle);
  EXPECT_EQ(nullptr, OpenEvent(EVENT_ALL_ACCESS, 0, "Test.local.event")) << "gone with its last handle";
}

TEST(EventLogTest, ReportsReachTheCaptureAsPlainText) {
  ScopedEventLogCapture capture;
  // Naming any host other than the local one is refused.
  EXPECT_EQ(nullptr, RegisterEventSource("otherhost", "Source"));
  HANDLE source = RegisterEventSource(nullptr, "Source");
  ASSERT_NE(nullptr, source);
  const char* strings[] = {"%s%n not a format"};
  EXPECT_TRUE(ReportEvent(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
  // After DeregisterEventSource the handle reports nothing, which is why the capture holds only
  // the one entry.
  EXPECT_FALSE(ReportEvent(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
  ASSERT_EQ(1u, capture.entries().size());
  EXPECT_EQ("Source", capture.entries()[0].source);
  // The insertion string reaches the capture unchanged, so its percent directives are never
  // treated as a format.
  EXPECT_EQ("%s%n not a format", capture.entries()[0].text);
}

}  // namespace
}  // namespace os
