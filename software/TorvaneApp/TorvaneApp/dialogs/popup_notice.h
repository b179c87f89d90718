// The front panel's transient notice: a pop-up holding notice markup over a window, which
// closes itself after about two seconds while the caller goes on at once. User-interface
// thread.
#pragma once

#include <string>

#include "platform/skin/user_types.h"

void ShowPopupNotice(skin::HWND window, const std::string& markup);

// `text` with the characters that notice markup gives a meaning escaped, so that it shows as
// it stands.
std::string XmlEscape(const std::string& text);
