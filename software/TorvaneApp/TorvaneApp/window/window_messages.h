// The front-panel application's own window messages: WM_USER + 1000 + n.
//
// Each line says what the two parameters hold; the senders and receivers are named at the
// places that post and handle them. WPARAM and LPARAM are 64-bit here: a value the
// application builds as a 32-bit word is sign-extended, and receivers read its low 32 bits.
#pragma once

#include "platform/os/window_message.h"

constexpr os::UINT kAppMessageBase = os::WM_USER + 1000;

constexpr os::UINT kKeyDownMsg = kAppMessageBase + 0;              // key value, 0
constexpr os::UINT kKeyUpMsg = kAppMessageBase + 1;                // key value, 0
constexpr os::UINT kRefreshMsg = kAppMessageBase + 2;              // refresh flags (below), 0
constexpr os::UINT kRecordStoppedMsg = kAppMessageBase + 3;        // 0, 0
constexpr os::UINT kTimerMsg = kAppMessageBase + 4;                // timer id, the timer's time value
constexpr os::UINT kDeviceNotifyMsg = kAppMessageBase + 5;         // refresh flags, 0
constexpr os::UINT kUpdateReadyMsg = kAppMessageBase + 6;          // 0, 0
constexpr os::UINT kDaemonNoticeMsg = kAppMessageBase + 7;         // IPC command 4 to 7, 0
constexpr os::UINT kDiskFullMsg = kAppMessageBase + 8;             // 0, 0
constexpr os::UINT kStoppingMsg = kAppMessageBase + 9;             // 0, 0 (posted by nobody)
constexpr os::UINT kCloseDialogMsg = kAppMessageBase + 10;         // 0, 0
constexpr os::UINT kIpConflictMsg = kAppMessageBase + 11;          // 0, 0
constexpr os::UINT kPowerStatusMsg = kAppMessageBase + 12;         // battery status, system mV << 16 | battery mV
constexpr os::UINT kBatteryLowMsg = kAppMessageBase + 13;          // 0, 0
constexpr os::UINT kBatteryEmptyMsg = kAppMessageBase + 14;        // 0, 0
constexpr os::UINT kPowerKeyMsg = kAppMessageBase + 15;            // 0, 0
constexpr os::UINT kPowerInfoMsg = kAppMessageBase + 16;           // as kPowerStatusMsg
constexpr os::UINT kTemperatureMsg = kAppMessageBase + 17;         // system, processor (1/256 degree C, signed)
constexpr os::UINT kUpdateAcceptedMsg = kAppMessageBase + 18;      // 0, 0
constexpr os::UINT kUpdaterExitedMsg = kAppMessageBase + 19;       // 0, 0
constexpr os::UINT kFpgaUpdatedMsg = kAppMessageBase + 20;         // 0, 0
constexpr os::UINT kUpdateResultMsg = kAppMessageBase + 21;        // 0, 0
constexpr os::UINT kDeviceErrorMsg = kAppMessageBase + 22;         // error code, 0
constexpr os::UINT kNetworkApplyFailedMsg = kAppMessageBase + 23;  // 0, 0

static_assert(kKeyDownMsg == 2024 && kDeviceErrorMsg == 2046 && kNetworkApplyFailedMsg == 2047);

// Flags of kRefreshMsg and kDeviceNotifyMsg: what the main window refreshes.
constexpr os::WPARAM kRefreshDevice = 1;    // channel page and device state
constexpr os::WPARAM kRefreshNetwork = 2;   // network address
constexpr os::WPARAM kRefreshProjects = 4;  // project list
