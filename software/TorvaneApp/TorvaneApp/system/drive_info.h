// Size and free space of a data disk, and whether a removable disk is present.
#pragma once

#include <cstdint>
#include <string>

// For the root of `path` ("E:\pelmar\project\" asks for E:\): the volume's total bytes and the
// bytes free to this program (the space reserved for other users cannot be recorded into).
// False for a null output (check line) or a failed query, outputs then untouched.
bool GetDriveSpace(const std::string& path, uint64_t* total_disk_space, uint64_t* free_disk_space);

// Whether any drive of the machine is removable.
bool HasRemovableDrive();
