/*
 * Checks the default device configuration and the helpers around it. DefaultDeviceConfig parses
 * fixed text into twelve objects, and a table pins their keys, types, values and text order.
 * TakeDeviceConfig moves one object out of a configuration, and ParseDeviceConfig ends the process
 * on text that does not give a dictionary. ConfigManager numbers pushed versions from zero and
 * keeps earlier ones. A small DeviceBase subclass then shows InitFromConfig, Commit and
 * LoadFromConfig moving values between a device's store and its manager.
 */
#include "torvane/device/config_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/base/logging.h"
#include "platform/base/values.h"
#include "torvane/device/config_keys.h"
#include "torvane/device/config_manager.h"
#include "torvane/device/device_base.h"
#include "torvane/device/property/value_map_device_property_store.h"

namespace torvane {
namespace {

using base::Value;

TEST(DefaultConfigTest, TextHoldsTheTwelveDevicesWithTheirTypes) {
  // The exact length pins the text, so any edit to kDefaultDeviceConfig, whitespace included,
  // fails here first.
  EXPECT_EQ(2065u, std::strlen(kDefaultDeviceConfig));
  std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());

  struct Row {
    std::string object;
    const char* key;
    Value::Type type;
    double value;  // booleans as 0 or 1
  };
  // Rows list every expected key of each object in the order the text gives them. The per-object
  // loops below add the SJA1000 and wave objects.
  std::vector<Row> rows = {
      {"OscDevice", "CANH.Range", Value::TYPE_INTEGER, 3},
      {"OscDevice", "CANH.Offset", Value::TYPE_DOUBLE, 0},
      {"OscDevice", "CANH.Coupling", Value::TYPE_INTEGER, 1},
      {"OscDevice", "CANL.Range", Value::TYPE_INTEGER, 3},
      {"OscDevice", "CANL.Offset", Value::TYPE_DOUBLE, 0},
      {"OscDevice", "CANL.Coupling", Value::TYPE_INTEGER, 1},
      {"OscDevice", "CANDIFF.Range", Value::TYPE_INTEGER, 3},
      {"OscDevice", "CANDIFF.Offset", Value::TYPE_DOUBLE, 0},
      {"OscDevice", "DiffCtrl", Value::TYPE_INTEGER, 0},
      {"OscDevice", "Time.Base", Value::TYPE_INTEGER, 4},
      {"OscDevice", "Time.Offset", Value::TYPE_DOUBLE, 0},
      {"OscDevice", "Trigger.AutoTime", Value::TYPE_DOUBLE, 100},
      {"OscDevice", "Trigger.Source", Value::TYPE_INTEGER, 2},
      {"OscDevice", "Trigger.Type", Value::TYPE_INTEGER, 0},
      {"OscDevice", "Trigger.Mode", Value::TYPE_INTEGER, 0},
      {"OscDevice", "Trigger.Sens", Value::TYPE_INTEGER, 0},
      {"OscDevice", "Trigger.Compare", Value::TYPE_INTEGER, 0},
      {"OscDevice", "Trigger.Volt", Value::TYPE_DOUBLE, 0},
      {"OscDevice", "TimeParam", Value::TYPE_DOUBLE, 1},
      {"FrameDevice", "DeviceEnable", Value::TYPE_BOOLEAN, 0},
      {"FrameDevice", "SjaBtr", Value::TYPE_INTEGER, 5184},
      {"FrameDevice", "FrameStoragePercent", Value::TYPE_DOUBLE, 100},
      {"FrameDevice", "BitSampleRate", Value::TYPE_INTEGER, 5000},
      {"FrameDevice", "BitNum", Value::TYPE_INTEGER, 120},
  };
  // There are eight SJA1000 objects with three keys each.
  for (int i = 0; i < 8; ++i) {
    std::string object = "Sja1000Device" + std::to_string(i);
    rows.push_back({object, "DeviceEnable", Value::TYPE_BOOLEAN, 0});
    rows.push_back({object, "AckEnable", Value::TYPE_BOOLEAN, 0});
    rows.push_back({object, "SjaBtr", Value::TYPE_INTEGER, 5184});
  }
  for (int i = 0; i < 2; ++i) {
    // Each wave object has twelve keys: three settings, three event enables, and six mask and
    // value words.
    std::string object = "WaveDevice" + std::to_string(i);
    rows.push_back({object, "DeviceEnable", Value::TYPE_BOOLEAN, 0});
    rows.push_back({object, "BitSampleRate", Value::TYPE_INTEGER, 1000});
    rows.push_back({object, "SjaBtr", Value::TYPE_INTEGER, 5184});
    // Only WaveDevice0 enables identifier events by default.
    rows.push_back({object, "EventIDEnable", Value::TYPE_BOOLEAN, i == 0 ? 1.0 : 0.0});
    for (const char* key : {"EventDataEnable", "EventErrorEnable"})
      rows.push_back({object, key, Value::TYPE_BOOLEAN, 0});
    for (const char* key :
         {"EventIDMask", "EventIDValue", "EventDataMaskL", "EventDataValueL", "EventDataMaskH", "EventDataValueH"})
      rows.push_back({object, key, Value::TYPE_INTEGER, 0});
  }

  std::map<std::string, size_t> keys_per_object;
  for (const Row& row : rows) {
    ++keys_per_object[row.object];
    const base::DictionaryValue* object = nullptr;
    ASSERT_TRUE(config->GetDictionary(row.object, &object)) << row.object;
    const Value* value = nullptr;
    ASSERT_TRUE(object->Get(row.key, &value)) << row.object << " " << row.key;
    EXPECT_EQ(row.type, value->GetType()) << row.object << " " << row.key;
    double number = 0;
    bool flag = false;
    // Booleans are tried first and become 0 or 1. Integer and double values are both read through
    // GetAsDouble, so one double column covers them.
    if (value->GetAsBoolean(&flag))
      number = flag;
    else
      value->GetAsDouble(&number);
    EXPECT_EQ(row.value, number) << row.object << " " << row.key;
  }
  // Twelve objects: OscDevice, FrameDevice, eight SJA1000 and two wave objects.
  EXPECT_EQ(12u, config->size());
  // Comparing each object's size with the number of its rows shows that no object holds a key
  // missing from the table.
  for (const auto& [object, count] : keys_per_object) {
    const base::DictionaryValue* dict = nullptr;
    config->GetDictionary(object, &dict);
    EXPECT_EQ(count, dict->size()) << object;
  }

  // The objects and keys in the order of the text.
  const std::string text = kDefaultDeviceConfig;
  // The search only moves forward. At each object's first key (CANH.Range or DeviceEnable), the
  // quoted object name must appear after the previous match, and each key must then appear after
  // that, so objects and keys both follow table order.
  size_t last = 0;
  for (const Row& row : rows) {
    if (row.key == std::string("DeviceEnable") || row.key == std::string("CANH.Range")) {
      size_t at = text.find("\"" + row.object + "\"", last);
      ASSERT_NE(std::string::npos, at) << row.object;
      last = at;
    }
    size_t at = text.find(std::string("\"") + row.key + "\"", last);
    ASSERT_NE(std::string::npos, at) << row.object << " " << row.key;
    last = at;
  }
}

TEST(DefaultConfigTest, OscConfigAlone) {
  std::unique_ptr<base::DictionaryValue> osc(DefaultOscConfig());
  ASSERT_TRUE(osc);
  // 19 keys, the same as the OscDevice rows of the full configuration.
  EXPECT_EQ(19u, osc->size());
  for (const char* key : {kOscCANHVoltRange, kOscCANHOffset, kOscCANHCoupling, kOscCANLVoltRange, kOscCANLOffset,
                          kOscCANLCoupling, kOscCANDIFFVoltRange, kOscCANDIFFOffset, kOscDiffCtrl, kOscTimeBase,
                          kOscTimeOffset, kOscAutoTime, kOscTriggerSource, kOscTriggerType, kOscTriggerMode,
                          kOscTriggerSens, kOscCompare, kOscTriggerVolt, kOscTimeParam})
    EXPECT_TRUE(osc->HasKey(key)) << key;
}

TEST(DefaultConfigTest, TakeDeviceConfig) {
  std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());
  // A top-level integer gives a non-object entry to try taking below.
  config->SetInteger(kVersionPath, kVersion);
  std::unique_ptr<base::DictionaryValue> frame(TakeDeviceConfig(config.get(), kFrameDevice));
  ASSERT_TRUE(frame);
  // FrameDevice has five keys, matching its rows in the full-configuration test.
  EXPECT_EQ(5u, frame->size());
  // TakeDeviceConfig removes the object from the configuration, so a second take of the same name
  // returns null.
  EXPECT_FALSE(config->HasKey(kFrameDevice));
  EXPECT_EQ(nullptr, TakeDeviceConfig(config.get(), kFrameDevice));  // taken already
  EXPECT_EQ(nullptr, TakeDeviceConfig(config.get(), kVersionPath));  // not an object
  // A failed take on a non-object entry leaves that entry in place.
  EXPECT_TRUE(config->HasKey(kVersionPath));
  EXPECT_EQ(nullptr, TakeDeviceConfig(nullptr, kFrameDevice));
  std::unique_ptr<Value> number(Value::CreateIntegerValue(1));
  // A value that is not a dictionary gives null, just as a null configuration does.
  EXPECT_EQ(nullptr, TakeDeviceConfig(number.get(), kFrameDevice));
}

TEST(DefaultConfigDeathTest, TextThatDoesNotParseEndsTheProcess) {
  // Without SetCheckState these checks end the process: the first on text that does not parse, the
  // second on a top-level array.
  EXPECT_DEATH(ParseDeviceConfig("{\"OscDevice\": "), "Check failed: NULL != value\\. ");
  EXPECT_DEATH(ParseDeviceConfig("[1, 2]"), "Check failed: value->IsType\\(Value::TYPE_DICTIONARY\\)\\. ");
}

TEST(ConfigManagerTest, VersionsCountFromZeroAndStay) {
  ConfigManager manager;
  {
    logging::ScopedLogCapture log;
    logging::SetCheckState(true);
    // With check state on, GetCurrent on an empty manager logs the failed check and returns
    // version -1 with a null pref.
    ConfigManager::Config empty = manager.GetCurrent();
    logging::SetCheckState(false);
    EXPECT_EQ(-1, empty.version);
    EXPECT_EQ(nullptr, empty.pref);
    EXPECT_TRUE(log.Contains("Check failed: config_history_.size(). init config first"));
  }
  // The parsed configuration is destroyed at the end of this statement, but the taken object lives
  // on: first.pref is still read at the end of the test.
  manager.Push(TakeDeviceConfig(std::unique_ptr<Value>(DefaultDeviceConfig()).get(), kFrameDevice));
  ConfigManager::Config first = manager.GetCurrent();
  EXPECT_EQ(0, first.version);
  auto* second = new base::DictionaryValue;
  // The pushed dictionary is never deleted by the test; it stays reachable as the current pref.
  manager.Push(second);
  EXPECT_EQ(1, manager.GetCurrent().version);
  EXPECT_EQ(second, manager.GetCurrent().pref);
  EXPECT_EQ(5u, first.pref->size());  // an earlier version stays while the manager lives
}

// A channel device of the SJA1000 kind.
class SjaPrefsDevice : public DeviceBase {
 public:
  using DeviceBase::DeviceBase;
  ::device::ValueMapDevicePropertyStore* DevicePrefs() override { return &prefs; }
  ::device::ValueMapDevicePropertyStore prefs;
};

TEST(DeviceBaseTest, StoreFollowsTheManager) {
  ConfigManager manager;
  SjaPrefsDevice device(&manager);
  device.InitFromConfig();  // nothing pushed yet: the store stays empty
  EXPECT_FALSE(device.prefs.HasPrefPath(kSja1000SjaBtr));

  std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());
  manager.Push(TakeDeviceConfig(config.get(), "Sja1000Device3"));
  // After a push, InitFromConfig copies the current version, whose defaults are false, false and
  // 0x1440.
  device.InitFromConfig();
  std::unique_ptr<base::DictionaryValue> values(device.prefs.CopyValues());
  bool enable = true, ack = true;
  int btr = 0;
  EXPECT_TRUE(values->GetBoolean(kSja1000DeviceEnable, &enable));
  EXPECT_TRUE(values->GetBoolean(kSja1000AckEnable, &ack));
  EXPECT_TRUE(values->GetInteger(kSja1000SjaBtr, &btr));
  EXPECT_FALSE(enable);
  EXPECT_FALSE(ack);
  EXPECT_EQ(0x1440, btr);

  device.prefs.SetValue(kSja1000SjaBtr, Value::CreateIntegerValue(0x1C));
  // Each Commit pushes a new version even when nothing changed between them, so two commits take
  // the version from 0 to 2.
  device.Commit("test");
  device.Commit("test");
  EXPECT_EQ(2, manager.GetCurrent().version);
  manager.GetCurrent().pref->GetInteger(kSja1000SjaBtr, &btr);
  EXPECT_EQ(0x1C, btr);

  device.prefs.SetValue(kSja1000SjaBtr, Value::CreateIntegerValue(1));
  device.LoadFromConfig();  // back to the current version
  values.reset(device.prefs.CopyValues());
  // The uncommitted 1 is gone, replaced by version 2's 0x1C.
  values->GetInteger(kSja1000SjaBtr, &btr);
  EXPECT_EQ(0x1C, btr);
}

}  // namespace
}  // namespace torvane
