// The running program's own facts, as the application tells them to the update service.
// Any thread.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

// The product version of the running program file's version note ("1.0.0.0"); false with the
// check line "Check failed: version." (no output) or "Check failed: version_info." (no note).
bool GetAppVersion(std::string* version);

// The full host path of the running program file; false with "Check failed: path." without
// an output.
bool GetAppPath(std::string* path);

// File helpers of the update service. Paths are host paths or Windows paths (os/path.h); the
// separator of the text functions is "\" or "/". Each answers false when its output is missing
// (check lines "Check failed: name.", "dir.", "parent_dir.", "version.").

// The running program's folder (no trailing separator).
bool GetExeDir(std::string* dir);
// The text before the last separator; false when there is none.
bool GetParentDir(const std::string& path, std::string* parent_dir);
// The text after the last separator, only when the path exists.
bool GetFileName(const std::string& path, std::string* name);
// The product version of a program file's version note, as dotted text; false when the file
// does not exist or carries none ("Check failed: version_info.").
bool GetFileVersion(const std::string& path, std::string* version);
// Starts `argv` for the console user and does not wait (os/console_session.h).
bool LaunchInConsoleSession(const std::vector<std::string>& argv);
// Tests: called with a path at a point where the tree could be changed under a step.
using FileStepHook = std::function<void(const std::string& path)>;
// Opens `path` (a host path) for reading only when it is a regular file: the path is looked up
// once, a device or FIFO is refused by its type without being opened (even one swapped in under
// the name at any moment), a link is not followed, and the file opened is the one seen. -1
// otherwise; `info` describes the open file.
int OpenRegularFile(const std::string& path, struct stat* info);
// The /proc name of the entry `fd` holds (opened with O_PATH): it reaches that entry whatever
// its name in its folder leads to now, so a check made on `fd` holds for what is opened there.
std::string HeldEntryPath(int fd);
// Copies a folder with everything in it into `to` (made as needed), overwriting files; links
// and other non-regular entries are passed over. False when any copy failed.
bool CopyDir(const std::string& from, const std::string& to, const FileStepHook& checked = {});
// Copies one regular file (never through a link), overwriting: the target is made anew with
// the source's mode, so a link put in its place is replaced, not written through. `checked` is
// called with the source's host path once the source is open, before the target is touched.
bool CopyOneFile(const std::string& from, const std::string& to, const FileStepHook& checked = {});
// Creates a folder with its missing parents; true when it exists afterwards.
bool MakeDir(const std::string& path);
// The names of the folder's entries ("." and ".." left out), in the file system's order.
bool ListSubDirs(const std::string& folder, std::vector<std::string>* names);
// Whether the folder holds "torvane.zip".
bool HasUpdateArchive(const std::string& folder);
