// The front panel's functions over the board access device object, the recording engine, the
// project proxy and the workspace. Any thread (the user-interface thread and the services'
// threads through the controller). Each device function answers 0 when there is no device.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "torvane/device/pelmar_interface.h"

class IProject;
class IWorkspace;

// The process-wide device object: obtained once with GetPelmar on first use from any thread,
// with the recording engine registered on it at once. Null when there is none.
IPelmar* GetDeviceObject();
// Released at shut-down (a device a test put in is only forgotten).
void ReleaseDeviceObject();
// Tests: the device to use (not owned), or null to go back to GetPelmar.
void SetDeviceObjectForTesting(IPelmar* device);

int DeviceGetStatus(unsigned* device_status);
int DeviceGetInfo(_DEVICE_INFO* device_info);
// The record's selector names what is read.
int DeviceGetConfig(_PELMAR_CONFIG* config);
// Sets the record; when the device took it, reads it back whole and rewrites "init_config.xml"
// of the program folder. Changes from several threads run one at a time, so the file ends as
// the device does. Answers the device's result.
int DeviceSetConfig(const _PELMAR_CONFIG& config);
int DeviceGetBaudRate(uint8_t channel, unsigned* bit_rate);
int DeviceStartRecord();
// Starts a recording: `start_engine` (which reads the device's configuration for the run), then
// the device, with no configuration change between the two: DeviceSetConfig waits for the
// start and then meets the rule of a recording device, so the engine records what the device
// does. Answers the device's result, 0 when the engine did not start (the device is then not
// started); `engine_started` tells whether the engine did.
int DeviceStartRecordAfter(const std::function<bool()>& start_engine, bool* engine_started);
int DeviceStopRecord();
int DeviceIsReady();

int LoopReadChannelFrames(uint8_t channel, uint16_t count, uint64_t first, std::vector<_CAN_RECORD>* can_record);
int LoopReadLastWaveEvent(uint8_t channel, ADCRecordHead* head1, std::vector<uint8_t>* samples1, ADCRecordHead* head2,
                          std::vector<uint8_t>* samples2, uint32_t* position);

IProject* ProjectGetCurrent();
IWorkspace* ProjectGetWorkspace();
bool ProjectCreateNew();
bool ProjectCloseCurrent();
std::string ProjectGetName();

int WorkspaceRefresh(bool* changed);
int WorkspaceGetProjectCount(int* count);
int WorkspaceGetProjectName(unsigned index, std::string* name);
int WorkspaceDeleteProject(const std::string& name);
int WorkspaceDeleteAll();
