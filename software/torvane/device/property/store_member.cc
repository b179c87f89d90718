/*
 * Binds a store member to one name of a property store as that name's observer, and refreshes the
 * member's cached value from the store on each change notice and on each read. Init registers the
 * member and records the binding thread, and the destructor unregisters it, so the store keeps no
 * pointer to a destroyed member.
 */
#include "torvane/device/property/store_member.h"

#include "platform/base/logging.h"

namespace device {
namespace subtle {

StoreMemberBase::StoreMemberBase() = default;

StoreMemberBase::~StoreMemberBase() {
  if (prefs_) prefs_->RemovePrefObserver(pref_name_, this);
}

void StoreMemberBase::Init(const char* pref_name, DevicePropertyStore* prefs) {
  DEBUG_CHECK(pref_name);
  DEBUG_CHECK(prefs);
  DEBUG_CHECK(pref_name_.empty());
  // A null name or store returns here, so any earlier binding is kept as it was.
  if (!pref_name || !prefs) return;
  if (prefs_) prefs_->RemovePrefObserver(pref_name_, this);

  prefs_ = prefs;
  pref_name_ = pref_name;
  DEBUG_CHECK_MSG(prefs_->HasPrefPath(pref_name_), pref_name_ + " not registered");
  prefs_->AddPrefObserver(pref_name_, this);
  // IsOnCorrectThread compares against this runner until DetachFromThread clears it.
  thread_ = base::ThreadTaskRunnerHandle::Get();
}

bool StoreMemberBase::IsOnCorrectThread() const { return !thread_ || thread_->BelongsToCurrentThread(); }

void StoreMemberBase::DetachFromThread() { thread_ = nullptr; }

void StoreMemberBase::OnPropertyChanged(const std::string& /*name*/) {
  DEBUG_CHECK(IsOnCorrectThread());
  UpdateValueFromPref();
}

void StoreMemberBase::UpdateValueFromPref() {
  // An unbound member returns before reading, so its cached value stays as it was.
  if (!DEBUG_CHECK(!pref_name_.empty()) || !prefs_) return;
  DEBUG_CHECK(prefs_->HasPrefPath(pref_name_));
  DEBUG_CHECK(IsOnCorrectThread());
  const base::Value* value = nullptr;
  bool rv = prefs_->GetValue(pref_name_, &value);
  if (!DEBUG_CHECK(rv && value != NULL)) return;
  // The lock covers only the conversion, so readers of a detached member never see a half-written
  // cached value.
  base::AutoLock lock(value_mu_);
  rv = UpdateValueInternal(*value);
  DEBUG_CHECK(rv);
}

bool StoreMemberBase::CheckWrite() const {
  DEBUG_CHECK(IsOnCorrectThread());
  DEBUG_CHECK(!pref_name_.empty());
  return prefs_ != nullptr;
}

void StoreMemberBase::LogNotImplemented() { LOG(ERROR) << "NOT IMPLEMENTED"; }

}  // namespace subtle
}  // namespace device
