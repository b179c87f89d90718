/*
 * Keeps a channel's property values in a PrefValueMap, tells observers of each name through the
 * PropertyNotifier, and records each change as a JSON trace snapshot. SetValue, RemoveValue and
 * ChangeContent notify only when the map reports a real change. SetValueSliently and Reset write
 * without notifying anyone. Snapshots are built only while the trace category is enabled, so an
 * untraced store does no serialization.
 */
#include "torvane/device/property/value_map_device_property_store.h"

#include <memory>

#include "platform/base/json.h"
#include "platform/base/logging.h"
#include "platform/base/trace_event.h"
#include "platform/base/values.h"

namespace device {

namespace {

constexpr char kTraceCategory[] = "PropertyStore";
constexpr char kTraceName[] = "ValueMapDevicePropertyStore";

// A value in the compact JSON form; "null" when the writer refuses it (a double that is not
// finite), so the snapshot stays readable.
std::string ToJson(const base::Value& value) {
  std::string json;
  bool ret = base::JSONWriter::Write(&value, &json);
  if (!DEBUG_CHECK(ret)) json = "null";
  return json;
}

std::string Quoted(const std::string& text) {
  // Serializing through a StringValue escapes the text, so a name holding a quote still gives
  // valid JSON.
  base::StringValue value(text);
  return ToJson(value);
}

// The opening every snapshot shares: {"command":"<command>",
std::string SnapshotHead(const char* command) {
  // Example: the command "Reset" gives {"command":"Reset", and the caller appends the rest and the
  // closing brace.
  std::string snapshot = "{\"command\":\"";
  snapshot += command;
  snapshot += "\",";
  return snapshot;
}

}  // namespace

ValueMapDevicePropertyStore::ValueMapDevicePropertyStore() {
  TRACE_EVENT_OBJECT_CREATED_WITH_ID(kTraceCategory, kTraceName, this);
}

ValueMapDevicePropertyStore::~ValueMapDevicePropertyStore() {
  TRACE_EVENT_OBJECT_DELETED_WITH_ID(kTraceCategory, kTraceName, this);
}

void ValueMapDevicePropertyStore::AddPrefObserver(const std::string& name, PropertyObserver* observer) {
  notifier_.AddPrefObserver(name, observer);
}

void ValueMapDevicePropertyStore::RemovePrefObserver(const std::string& name, PropertyObserver* observer) {
  notifier_.RemovePrefObserver(name, observer);
}

bool ValueMapDevicePropertyStore::HasPrefObserver(const std::string& name, PropertyObserver* observer) const {
  return notifier_.HasPrefObserver(name, observer);
}

bool ValueMapDevicePropertyStore::GetValue(const std::string& name, const base::Value** value) const {
  const base::Value* found = nullptr;
  // A missing name answers false and leaves *value untouched.
  if (!prefs_.GetValue(name, &found)) return false;
  // A null out-pointer turns the call into an existence test, which is how HasPrefPath uses it.
  if (value) *value = found;
  return true;
}

bool ValueMapDevicePropertyStore::GetMutableValue(const std::string& name, base::Value** value) {
  base::Value* found = nullptr;
  if (!prefs_.GetValue(name, &found)) return false;
  if (value) *value = found;
  return true;
}

bool ValueMapDevicePropertyStore::HasPrefPath(const std::string& name) const { return GetValue(name, nullptr); }

void ValueMapDevicePropertyStore::ReportValueChanged(const std::string& name) { notifier_.OnPreferenceChanged(name); }

void ValueMapDevicePropertyStore::SetValue(const std::string& name, base::Value* value) {
  // Observers hear only of a real change, so writing an equal value notifies nobody.
  if (SetValueInternal(name, value, "SetValue")) ReportValueChanged(name);
}

void ValueMapDevicePropertyStore::SetValueSliently(const std::string& name, base::Value* value) {
  SetValueInternal(name, value, "SetValueSliently");
}

bool ValueMapDevicePropertyStore::SetValueInternal(const std::string& name, base::Value* value, const char* command) {
  // A null value is refused without touching the map.
  if (!DEBUG_CHECK(value)) return false;
  // The map deletes an equal value and reports no change.
  if (!prefs_.SetValue(name, value)) return false;
  const base::Value* stored = nullptr;
  // The value is read back from the map, which has taken `value` over by this point.
  prefs_.GetValue(name, &stored);
  TraceValueCommand(command, name, stored);
  return true;
}

void ValueMapDevicePropertyStore::RemoveValue(const std::string& name) {
  // Removing an absent name is silent: it is not traced and no observer is told.
  if (!prefs_.RemoveValue(name)) return;
  TraceValueCommand("RemoveValue", name, nullptr);
  ReportValueChanged(name);
}

void ValueMapDevicePropertyStore::Reset(base::DictionaryValue* values) {
  // Owned at once, so `values` is freed on every path.
  std::unique_ptr<base::DictionaryValue> owned(values);
  prefs_.Clear();
  if (owned) {
    // Each value is deep-copied because `owned` deletes the originals on return. Calling
    // prefs_.SetValue directly means no observer hears of the reset.
    for (const auto& [name, value] : *owned) prefs_.SetValue(name, value->DeepCopy());
  }
  TraceMapCommand("Reset");
}

void ValueMapDevicePropertyStore::ResetFrom(const base::Value* config) {
  using base::Value;
  const Value* dict = config;
  // A config that is not a dictionary fails the check and leaves the store untouched. The deep
  // copy goes to Reset, which owns it and frees it.
  if (dict != nullptr && DEBUG_CHECK(dict->IsType(Value::TYPE_DICTIONARY)))
    Reset(static_cast<const base::DictionaryValue*>(dict)->DeepCopy());
  else
    DEBUG_CHECK(dict);
}

void ValueMapDevicePropertyStore::ChangeContent(base::DictionaryValue* values) {
  std::unique_ptr<base::DictionaryValue> owned(values);
  if (owned) {
    for (base::DictionaryValue::Iterator it(*owned); !it.IsAtEnd(); it.Advance()) {
      DEBUG_CHECK(HasPrefPath(it.key()));
      bool ret = GetValue(it.key(), nullptr);
      DEBUG_CHECK(ret);
      // The map keeps an equal value as it is; a missing name is stored all the same.
      if (prefs_.SetValue(it.key(), it.value().DeepCopy())) ReportValueChanged(it.key());
    }
  }
  // The whole-map snapshot is traced even when nothing changed or `values` was null.
  TraceMapCommand("ChangeContent");
}

base::DictionaryValue* ValueMapDevicePropertyStore::CopyValues() const {
  // PropertyBatch copies a handle's store this way and passes the copy to the device store's
  // ChangeContent, which takes ownership of it.
  auto* copy = new base::DictionaryValue;
  for (const auto& [name, value] : prefs_) copy->Set(name, value->DeepCopy());
  return copy;
}

void ValueMapDevicePropertyStore::TraceValueCommand(const char* command, const std::string& name,
                                                    const base::Value* value) const {
  if (!TRACE_EVENT_CATEGORY_ENABLED(kTraceCategory)) return;
  // Built piece by piece: a removal names the key with no value, which no JSON writer makes.
  std::string snapshot = SnapshotHead(command) + Quoted(name);
  // Example: setting "gain" to 3 traces {"command":"SetValue","gain": 3}, and a removal ends right
  // after the name, as {"command":"RemoveValue","gain"}.
  if (value) snapshot += ": " + ToJson(*value);
  snapshot += "}";
  TRACE_EVENT_OBJECT_SNAPSHOT_WITH_ID(kTraceCategory, kTraceName, this, snapshot);
}

void ValueMapDevicePropertyStore::TraceMapCommand(const char* command) const {
  if (!TRACE_EVENT_CATEGORY_ENABLED(kTraceCategory)) return;
  // Example: a map holding a=1 and b=true traces {"command":"Reset","Pref": {"a": 1, "b": true}}.
  std::string snapshot = SnapshotHead(command) + "\"Pref\": {";
  // The separator starts empty, so no comma comes before the first entry.
  const char* separator = "";
  for (const auto& [name, value] : prefs_) {
    snapshot += separator + Quoted(name) + ": " + ToJson(*value);
    separator = ", ";
  }
  snapshot += "}}";
  TRACE_EVENT_OBJECT_SNAPSHOT_WITH_ID(kTraceCategory, kTraceName, this, snapshot);
}

}  // namespace device
