/*
 * Tests ValueMapDevicePropertyStore and the StoreMember wrapper. Each store mutation is checked
 * for the JSON snapshot it traces, or for no trace at all. Other tests cover the create and delete
 * events that share the store's address as id, and which calls notify name observers. They also
 * check that ChangeContent logs a check yet still stores an unknown name, and that CopyValues is
 * independent of the store. The StoreMember tests cover type conversions, reads that go back to
 * the store, members sharing one name, and members that are unbound or bound to a missing name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/trace_event.h"
#include "platform/base/values.h"
#include "torvane/device/property/store_member.h"
#include "torvane/device/property/value_map_device_property_store.h"

namespace device {
namespace {

using base::debug::ScopedTraceCapture;
using base::debug::TraceEvent;

class CountingObserver : public PropertyObserver {
 public:
  // Names are kept in arrival order, so a test can compare the exact sequence of notifications.
  void OnPropertyChanged(const std::string& name) override { names.push_back(name); }
  std::vector<std::string> names;
};

// Builds a dictionary from name/value pairs; the caller hands the result on to Reset or
// ChangeContent.
base::DictionaryValue* Dict(std::initializer_list<std::pair<const char*, base::Value*>> members) {
  auto* dict = new base::DictionaryValue;
  for (const auto& [name, value] : members) dict->Set(name, value);
  return dict;
}

// Keeps only snapshot-phase events named ValueMapDevicePropertyStore in the PropertyStore
// category, returning their "snapshot" argument text.
std::vector<std::string> Snapshots(const ScopedTraceCapture& capture) {
  std::vector<std::string> out;
  for (const TraceEvent& e : capture.Find("ValueMapDevicePropertyStore", "PropertyStore"))
    if (e.phase == TraceEvent::PHASE_SNAPSHOT_OBJECT) out.push_back(e.Arg("snapshot"));
  return out;
}

// Each case starts from a fresh store. prepare runs before the capture exists, so only the events
// of act are counted.
TEST(PropertyStoreTest, SnapshotTexts) {
  using Step = std::function<void(ValueMapDevicePropertyStore&)>;
  struct Case {
    const char* what;
    Step prepare;  // untraced
    Step act;
    const char* snapshot;  // null: no event
  };
  const Step nothing = [](ValueMapDevicePropertyStore&) {};
  const Step baud = [](ValueMapDevicePropertyStore& s) { s.SetValue("BaudRate", new base::FundamentalValue(500000)); };
  const Step two = [](ValueMapDevicePropertyStore& s) {
    s.Reset(Dict({{"A", new base::FundamentalValue(true)}, {"B", new base::FundamentalValue(2)}}));
  };
  // Snapshot rules shown by the cases: setting an equal value, or removing an absent name, traces
  // nothing. Reset traces even with an empty dictionary. A real prints with its ".0".
  const Case cases[] = {
      {"integer", nothing, baud, R"({"command":"SetValue","BaudRate": 500000})"},
      {"real keeps its point", nothing,
       [](ValueMapDevicePropertyStore& s) { s.SetValue("CANH.Offset", new base::FundamentalValue(1.0)); },
       R"({"command":"SetValue","CANH.Offset": 1.0})"},
      {"silent", nothing,
       [](ValueMapDevicePropertyStore& s) { s.SetValueSliently("A", new base::FundamentalValue(true)); },
       R"({"command":"SetValueSliently","A": true})"},
      {"equal value", baud, baud, nullptr},
      {"remove", baud, [](ValueMapDevicePropertyStore& s) { s.RemoveValue("BaudRate"); },
       R"({"command":"RemoveValue","BaudRate"})"},
      {"remove absent", nothing, [](ValueMapDevicePropertyStore& s) { s.RemoveValue("BaudRate"); }, nullptr},
      {"reset empty", baud, [](ValueMapDevicePropertyStore& s) { s.Reset(new base::DictionaryValue); },
       R"({"command":"Reset","Pref": {}})"},
      {"reset two", nothing, two, R"({"command":"Reset","Pref": {"A": true, "B": 2}})"},
      {"change content", two,
       [](ValueMapDevicePropertyStore& s) {
         // The expected snapshot lists the whole merged content, A kept from Reset and B changed
         // to 3, not just the dictionary passed here.
         s.ChangeContent(Dict({{"B", new base::FundamentalValue(3)}}));
       },
       R"({"command":"ChangeContent","Pref": {"A": true, "B": 3}})"},
  };
  for (const Case& c : cases) {
    ValueMapDevicePropertyStore store;
    c.prepare(store);
    ScopedTraceCapture capture({"PropertyStore"});
    c.act(store);
    std::vector<std::string> snapshots = Snapshots(capture);
    // Without an expected snapshot the test demands that no event of any phase was captured, which
    // is stricter than finding no snapshot.
    if (!c.snapshot) {
      EXPECT_TRUE(capture.events().empty()) << c.what;
      continue;
    }
    ASSERT_EQ(1u, snapshots.size()) << c.what;
    EXPECT_EQ(c.snapshot, snapshots[0]) << c.what;
    // The snapshot argument must be flagged as JSON, and the event id must be the store's address,
    // the same id its lifetime events carry.
    EXPECT_TRUE(capture.events()[0].args[0].is_json) << c.what;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&store), capture.events()[0].id) << c.what;
  }
}

// The store is created and destroyed inside the capture, so exactly one create event and one
// delete event are expected, both with its address as id.
TEST(PropertyStoreTest, ObjectLifetimeIsTraced) {
  ScopedTraceCapture capture({"PropertyStore"});
  uintptr_t id = 0;
  {
    ValueMapDevicePropertyStore store;
    id = reinterpret_cast<uintptr_t>(&store);
  }
  auto events = capture.Find("ValueMapDevicePropertyStore", "PropertyStore");
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(TraceEvent::PHASE_CREATE_OBJECT, events[0].phase);
  EXPECT_EQ(TraceEvent::PHASE_DELETE_OBJECT, events[1].phase);
  EXPECT_EQ(id, events[0].id);
  EXPECT_EQ(id, events[1].id);
}

// Trace of the calls: the first SetValue, the 1.0 (a real differs from the integer 1), the
// ChangeContent to 6 and the RemoveValue each notify A. That makes four. The equal value, the
// silent set, the other name, Reset and the unchanged ChangeContent notify nobody.
TEST(PropertyStoreTest, ObserversHearChangesOnly) {
  ValueMapDevicePropertyStore store;
  CountingObserver first, second;
  store.AddPrefObserver("A", &first);
  store.AddPrefObserver("A", &second);
  {
    logging::ScopedLogCapture log;
    store.AddPrefObserver("A", &first);  // a second add is refused, not fatal
    // The refused duplicate is only logged, and the earlier registration stays in place, as the
    // next line checks.
    EXPECT_TRUE(log.Contains("Observers can only be added once!"));
  }
  EXPECT_TRUE(store.HasPrefObserver("A", &first));
  EXPECT_FALSE(store.HasPrefObserver("B", &first));

  store.SetValue("A", new base::FundamentalValue(1));
  store.SetValue("A", new base::FundamentalValue(1));                 // equal: nothing
  store.SetValue("A", new base::FundamentalValue(1.0));               // a real is not an integer
  store.SetValueSliently("A", new base::FundamentalValue(2));         // silent
  store.SetValue("B", new base::FundamentalValue(1));                 // another name
  store.Reset(Dict({{"A", new base::FundamentalValue(5)}}));          // never told
  store.ChangeContent(Dict({{"A", new base::FundamentalValue(5)}}));  // unchanged
  store.ChangeContent(Dict({{"A", new base::FundamentalValue(6)}}));
  store.RemoveValue("A");
  EXPECT_EQ((std::vector<std::string>{"A", "A", "A", "A"}), first.names);
  EXPECT_EQ(first.names, second.names);

  // Only the remaining observer hears the next change, so its count reaches five while the removed
  // one stays at four.
  store.RemovePrefObserver("A", &first);
  store.SetValue("A", new base::FundamentalValue(7));
  EXPECT_EQ(4u, first.names.size());
  EXPECT_EQ(5u, second.names.size());
}

// Check state is turned on only around ChangeContent so that the failed check is logged and
// captured. The unknown name Z is stored anyway and reads back as 9.
TEST(PropertyStoreTest, ChangeContentStoresAnUnknownNameAfterItsCheck) {
  ValueMapDevicePropertyStore store;
  store.Reset(Dict({{"A", new base::FundamentalValue(1)}}));
  logging::ScopedLogCapture log;
  logging::SetCheckState(true);
  store.ChangeContent(Dict({{"Z", new base::FundamentalValue(9)}}));
  logging::SetCheckState(false);
  EXPECT_TRUE(log.Contains("Check failed: HasPrefPath(it.key()). "));
  int z = 0;
  const base::Value* value = nullptr;
  ASSERT_TRUE(store.GetValue("Z", &value));
  EXPECT_TRUE(value->GetAsInteger(&z));
  EXPECT_EQ(9, z);
}

// Changing the copy must leave the store's value at 3, so the copy shares nothing with the store.
// The dotted name stays a single key, giving a size of 2.
TEST(PropertyStoreTest, CopyValuesIsDeepAndFlat) {
  ValueMapDevicePropertyStore store;
  store.Reset(Dict({{"CANH.Range", new base::FundamentalValue(3)}, {"Time.Offset", new base::FundamentalValue(0.0)}}));
  std::unique_ptr<base::DictionaryValue> copy(store.CopyValues());
  EXPECT_EQ(2u, copy->size());
  EXPECT_TRUE(copy->HasKey("CANH.Range"));  // one flat name, not a path
  copy->SetInteger("CANH.Range", 4);
  int range = 0;
  const base::Value* value = nullptr;
  ASSERT_TRUE(store.GetValue("CANH.Range", &value));
  value->GetAsInteger(&range);
  EXPECT_EQ(3, range);
}

// Stands for a setting kept in the store as an integer: 0 and 1 map to the two enumerators.
enum class Coupling : int { kDc = 0, kAc = 1 };

// Reads convert the stored value to the member's type. 70000 into unsigned short gives 70000 -
// 65536 = 4464, the integer 2 reads as 2.0, and the integer 1 reads as kAc. Writes store the enum
// as an integer and the double as a real.
TEST(StoreMemberTest, ConversionsAndWrites) {
  ValueMapDevicePropertyStore store;
  store.Reset(Dict({{"u16", new base::FundamentalValue(70000)},
                    {"flag", new base::FundamentalValue(true)},
                    {"real", new base::FundamentalValue(2)},
                    {"coupling", new base::FundamentalValue(1)}}));
  StoreMember<unsigned short> u16;
  StoreMember<bool> flag;
  StoreMember<double> real;
  StoreMember<Coupling> coupling;
  u16.Init("u16", &store);
  flag.Init("flag", &store);
  real.Init("real", &store);
  coupling.Init("coupling", &store);

  EXPECT_EQ(4464, u16.GetValue());  // the low 16 bits of 70000
  EXPECT_TRUE(flag.GetValue());
  EXPECT_EQ(2.0, real.GetValue());  // an integer reads as a real
  EXPECT_EQ(Coupling::kAc, coupling.GetValue());

  coupling.SetValue(Coupling::kDc);
  real.SetValue(0.5);
  const base::Value* value = nullptr;
  ASSERT_TRUE(store.GetValue("coupling", &value));
  EXPECT_TRUE(value->IsType(base::Value::TYPE_INTEGER));
  ASSERT_TRUE(store.GetValue("real", &value));
  EXPECT_TRUE(value->IsType(base::Value::TYPE_DOUBLE));
  EXPECT_EQ(Coupling::kDc, coupling.GetValue());
  EXPECT_EQ(0.5, real.GetValue());
}

// A silent set sends no notification, yet the next GetValue sees 0x1C, so the value is fetched
// from the store on each read.
TEST(StoreMemberTest, EveryReadGoesToTheStore) {
  ValueMapDevicePropertyStore store;
  store.Reset(Dict({{"SjaBtr", new base::FundamentalValue(5184)}}));
  StoreMember<int> btr;
  btr.Init("SjaBtr", &store);
  EXPECT_EQ(5184, btr.GetValue());
  store.SetValueSliently("SjaBtr", new base::FundamentalValue(0x1C));  // no notification
  EXPECT_EQ(0x1C, btr.GetValue());

  // A value of another type leaves the cached one and is a logged check.
  store.SetValueSliently("SjaBtr", new base::StringValue("x"));
  // The string cannot convert to int, so GetValue returns the last good value, 0x1C, and logs the
  // failed check "rv".
  logging::ScopedLogCapture log;
  logging::SetCheckState(true);
  EXPECT_EQ(0x1C, btr.GetValue());
  logging::SetCheckState(false);
  EXPECT_TRUE(log.Contains("Check failed: rv. "));
}

// Both members are bound to one name, so a write through one is seen through the other.
TEST(StoreMemberTest, MembersOfOneNameFollowEachOther) {
  ValueMapDevicePropertyStore store;
  store.Reset(Dict({{"DeviceEnable", new base::FundamentalValue(false)}}));
  StoreMember<bool> a, b;
  a.Init("DeviceEnable", &store);
  b.Init("DeviceEnable", &store);
  a.SetValue(true);
  EXPECT_TRUE(b.GetValue());
  {
    // Init registers the member as an observer of its name, and destruction takes it off.
    // Otherwise the later SetValue would notify a destroyed object.
    StoreMember<bool> gone;
    gone.Init("DeviceEnable", &store);
    EXPECT_TRUE(store.HasPrefObserver("DeviceEnable", &gone));
  }
  b.SetValue(false);  // the destroyed member left the observers
  EXPECT_FALSE(a.GetValue());
}

// An unbound member keeps nothing: after SetValue(3) it still reads 0. Init on a name the store
// lacks logs the "not registered" check line, and the unbound member's calls account for the
// empty-name check.
TEST(StoreMemberTest, UnboundAndUnregisteredMembers) {
  logging::ScopedLogCapture log;
  logging::SetCheckState(true);
  StoreMember<int> unbound;
  unbound.SetValue(3);  // writes nowhere
  EXPECT_EQ(0, unbound.GetValue());

  ValueMapDevicePropertyStore store;
  StoreMember<int> missing;
  missing.Init("BitNum", &store);
  logging::SetCheckState(false);
  EXPECT_TRUE(log.Contains("Check failed: !pref_name_.empty(). "));
  EXPECT_TRUE(log.Contains("Check failed: prefs_->HasPrefPath(pref_name_). BitNum not registered. "));
  // The write adds BitNum to the store, so the member then reads back 120.
  missing.SetValue(120);  // a member writes even a name the store lacked
  EXPECT_EQ(120, missing.GetValue());
}

}  // namespace
}  // namespace device
