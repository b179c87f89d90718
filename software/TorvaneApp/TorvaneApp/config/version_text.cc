/*
 * Keeps the two version strings in one process-wide record behind a single lock, so any thread may
 * set or read them; each getter returns a copy taken while the lock is held.
 */
#include "TorvaneApp/TorvaneApp/config/version_text.h"

#include "platform/base/lock.h"
#include "platform/base/thread_annotations.h"

namespace {

struct VersionTexts {
  base::Lock mu_;
  // State below is protected by mu_.
  std::string current GUARDED_BY(mu_);
  std::string update GUARDED_BY(mu_);
};

VersionTexts& Texts() {
  static VersionTexts* texts = new VersionTexts;  // never destroyed: read until the process ends
  return *texts;
}

}  // namespace

std::string GetCurrentVersionText() {
  base::AutoLock lock(Texts().mu_);
  // The copy is made before the lock is released.
  return Texts().current;
}

void SetCurrentVersionText(const std::string& version) {
  base::AutoLock lock(Texts().mu_);
  Texts().current = version;
}

std::string GetUpdateVersionText() {
  base::AutoLock lock(Texts().mu_);
  return Texts().update;
}

void SetUpdateVersionText(const std::string& version) {
  base::AutoLock lock(Texts().mu_);
  Texts().update = version;
}
