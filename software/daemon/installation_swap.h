// Putting a staged program folder in place of the installed one so that a power loss at any
// point leaves one complete folder under the installation's name, and the operator's files
// keep who owns them. Host paths; stateless; any thread.
#pragma once

#include <string>

#include "TorvaneApp/Common/util.h"

// Gives every entry of `staged` the owner and mode of the entry it replaces in `installed`
// (same relative path, same kind); entries new to the installation take the owner of
// `installed` and keep their mode. Links are never followed: each entry is held open from its
// check to its change, so an entry swapped for a link meanwhile changes nothing beyond it.
// `checked` is called with an entry's path after its check, before its change. False when a
// change fails.
bool KeepOwnerAndMode(const std::string& installed, const std::string& staged, const FileStepHook& checked = {});

// Flushes every regular file and folder of `folder` (and the folder itself) to the disk. Links
// are not followed and other kinds are not opened, even where an entry is swapped meanwhile (the
// tree may belong to another user).
bool SyncTree(const std::string& folder);

// Exchanges the two folders `staged` and `installed` in one step and flushes their parent, so
// that afterwards `installed` holds the new tree and `staged` the old one. Where the file
// system cannot exchange, falls back to two renames (logged); `between` is called with
// `installed` between them. False when nothing was swapped.
bool SwapFolders(const std::string& staged, const std::string& installed, const FileStepHook& between = {});
