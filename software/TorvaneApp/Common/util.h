// The running program's own facts, as the application tells them to the update service.
// Any thread.
#pragma once

#include <string>

// The product version of the running program file's version note ("1.0.0.0"); false with the
// check line "Check failed: version." (no output) or "Check failed: version_info." (no note).
bool GetAppVersion(std::string* version);

// The full host path of the running program file; false with "Check failed: path." without
// an output.
bool GetAppPath(std::string* path);
