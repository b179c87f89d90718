// The notice a configuration dialog shows when the device's configuration could not be read or
// set: the dialog then closes with 2, so the window below does not refresh as if applied.
#pragma once

#include "platform/skin/user_types.h"

inline constexpr char kConfigFailedText[] = "设备配置失败";

// Shows the notice over `parent`; user-interface thread.
void ShowConfigFailureNotice(skin::HWND parent);
