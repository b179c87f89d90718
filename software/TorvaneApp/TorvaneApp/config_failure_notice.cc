/*
 * Logs kConfigFailedText as an error; the window handle goes unused.
 */
#include "TorvaneApp/TorvaneApp/config_failure_notice.h"

#include "platform/base/logging.h"

void ShowConfigFailureNotice(skin::HWND) { LOG(ERROR) << kConfigFailedText; }
