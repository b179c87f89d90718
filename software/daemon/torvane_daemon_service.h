// The update service program around the update flow: command line, registration with the
// service manager, the service's main function and control handler, device notices and the
// drive-letter lookup.
//
// Threads: the dispatcher's thread runs ServiceMain and waits; the control thread runs
// ServiceHandleEx and ProcessDeviceEvent; the IO thread "torvane_daemon_io_thread" carries the
// channel and runs every report and update step as posted tasks, in posting order. ServiceMain
// creates the IO thread and stops it again before it reports stopped, so the flow and the
// channel are only touched there.
#pragma once

#include <string>

#include "platform/base/task_runner.h"
#include "platform/os/handle.h"

class TorvaneListenerService;
class TorvaneUpdateFlow;

// The program: "/install" and "/uninstall" (any case) register and remove the service, any
// other argument text runs it under the service manager. Always 0.
int DaemonMain(int argc, char** argv);

bool InstallService();
bool UninstallService();

// Resets the service globals: status, events (new, unset), the notification event opened.
void InitServiceGlobals();
void ServiceMain(os::DWORD argc, char** argv);
os::DWORD ServiceHandleEx(os::DWORD control, os::DWORD event_type, void* event_data, void* context);
os::DWORD ProcessDeviceEvent(os::DWORD event_type, void* event_data);

// The drive letter index (0 = A) of the volume whose interface name is given, found through
// the mounted-devices values of the registry; -1 without a match.
int GetVolumeLetterIndex(const std::string& interface_name);
// The device-instance part of an interface name: what the lookup searches for.
std::string ReduceInterfaceName(const std::string& interface_name);

// The process's listener and update flow.
TorvaneListenerService* ServiceListener();
TorvaneUpdateFlow* ServiceUpdateFlow();
// The IO thread's runner while ServiceMain runs it, else null.
scoped_refptr<base::SingleThreadTaskRunner> ServiceIOTaskRunner();
// The service's update-done event while the globals hold it, and its status handle once
// ServiceMain registered its handler.
os::HANDLE ServiceUpdateDoneEvent();
os::HANDLE ServiceStatusHandle();
// How long a stop waits for the IO thread's current task; zero restores the default.
void SetServiceStopBoundForTesting(base::TimeDelta bound);
// Waits for the IO threads a stop gave up on (their stuck task must be able to end).
void JoinAbandonedIOThreadsForTesting();
