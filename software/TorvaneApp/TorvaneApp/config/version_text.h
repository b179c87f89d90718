// The two version texts the update dialogs show: the running program's own (set once at
// start-up) and the one of the package the update service offers (replaced on each offer,
// empty until the first). Getters return a copy; any thread.
#pragma once

#include <string>

std::string GetCurrentVersionText();
void SetCurrentVersionText(const std::string& version);

std::string GetUpdateVersionText();
void SetUpdateVersionText(const std::string& version);
