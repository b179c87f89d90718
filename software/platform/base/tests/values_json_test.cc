/*
 * Tests Value types, DictionaryValue ownership, JSON reading and writing, and PrefValueMap. The
 * tests show that integers and doubles remain distinct types, that the writer keeps a double's
 * fraction, and that input the reader cannot parse yields null and an error message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/base/json.h"
#include "platform/base/pref_value_map.h"
#include "platform/base/values.h"

namespace base {
namespace {

std::unique_ptr<Value> Parse(const std::string& text) { return std::unique_ptr<Value>(JSONReader::Read(text)); }

std::string Write(const Value& v) {
  std::string out;
  EXPECT_TRUE(JSONWriter::Write(&v, &out));
  return out;
}

TEST(ValuesTest, IntegersAndDoublesStayApart) {
  // An integer and an equal double are not Equals. The conversion works only from integer to
  // double.
  FundamentalValue i(3), d(3.0);
  EXPECT_FALSE(i.Equals(&d));
  double as_double = 0;
  EXPECT_TRUE(i.GetAsDouble(&as_double));  // an integer reads as a double
  EXPECT_EQ(3.0, as_double);
  int as_int = 0;
  EXPECT_FALSE(d.GetAsInteger(&as_int));  // but a double never reads as an integer
}

TEST(ValuesTest, DottedKeysAreFlatNames) {
  DictionaryValue dict;
  // A dotted key is stored as one flat name, not as a nested path.
  dict.SetInteger("CANH.Range", 3);
  EXPECT_TRUE(dict.HasKey("CANH.Range"));
  EXPECT_FALSE(dict.HasKey("CANH"));
  EXPECT_EQ(1u, dict.size());
  int v = 0;
  EXPECT_TRUE(dict.GetInteger("CANH.Range", &v));
  EXPECT_EQ(3, v);
}

TEST(ValuesTest, DeepCopyIsIndependentAndEqual) {
  DictionaryValue dict;
  dict.SetBoolean("a", true);
  auto* list = new ListValue;
  list->AppendString("x");
  // The dictionary owns list from here on. The copy below must not share it.
  dict.Set("l", list);
  std::unique_ptr<DictionaryValue> copy(dict.DeepCopy());
  EXPECT_TRUE(copy->Equals(&dict));
  ListValue* copied_list = nullptr;
  ASSERT_TRUE(copy->GetList("l", &copied_list));
  copied_list->AppendInteger(1);
  EXPECT_FALSE(copy->Equals(&dict));
  EXPECT_EQ(1u, list->GetSize());

  // Setting a member to the value it already holds keeps it (no double ownership).
  Value* held = nullptr;
  ASSERT_TRUE(copy->Get("a", &held));
  // Setting a member to the pointer it already holds keeps the value alive.
  copy->Set("a", held);
  bool b = false;
  EXPECT_TRUE(copy->GetBoolean("a", &b));

  Value* removed = nullptr;
  // Remove passes the value to the caller, who must free it. A second remove finds nothing.
  EXPECT_TRUE(copy->Remove("a", &removed));
  std::unique_ptr<Value> owned(removed);
  EXPECT_FALSE(copy->Remove("a", nullptr));
}

TEST(JsonTest, RoundTripKeepsTypesAndDoubleFraction) {
  // The keys are already in ascending order, and the doubles 0.0 and 100.0 keep their fractions,
  // so the written text matches the input exactly.
  const std::string text =
      R"({"CANH.Offset":0.0,"CANH.Range":3,"DeviceEnable":false,"List":[1,2.5,"s",null],"Trigger.AutoTime":100.0})";
  auto value = Parse(text);
  ASSERT_TRUE(value);
  const DictionaryValue* dict = nullptr;
  ASSERT_TRUE(value->GetAsDictionary(&dict));
  const Value* offset = nullptr;
  ASSERT_TRUE(dict->Get("CANH.Offset", &offset));
  EXPECT_TRUE(offset->IsType(Value::TYPE_DOUBLE));
  const Value* range = nullptr;
  ASSERT_TRUE(dict->Get("CANH.Range", &range));
  EXPECT_TRUE(range->IsType(Value::TYPE_INTEGER));
  EXPECT_EQ(text, Write(*value));
}

TEST(JsonTest, WriterForms) {
  struct Case {
    std::unique_ptr<Value> value;
    const char* text;
  };
  Case cases[] = {
      {std::unique_ptr<Value>(Value::CreateDoubleValue(1.0)), "1.0"},
      {std::unique_ptr<Value>(Value::CreateDoubleValue(-0.5)), "-0.5"},
      {std::unique_ptr<Value>(Value::CreateIntegerValue(500000)), "500000"},
      {std::unique_ptr<Value>(Value::CreateBooleanValue(true)), "true"},
      {std::unique_ptr<Value>(Value::CreateStringValue("a\"b\n中")), "\"a\\\"b\\n中\""},
      {std::unique_ptr<Value>(new DictionaryValue), "{}"},
      {std::unique_ptr<Value>(Value::CreateNullValue()), "null"},
  };
  // Doubles are always written with a fraction. Quotes and newlines are escaped, and non-ASCII
  // text is written as is.
  for (const Case& c : cases) EXPECT_EQ(c.text, Write(*c.value));

  std::string out = "x";
  std::unique_ptr<Value> nan(Value::CreateDoubleValue(std::nan("")));
  // NaN cannot be written as JSON: the write fails and leaves the output empty.
  EXPECT_FALSE(JSONWriter::Write(nan.get(), &out));
  EXPECT_TRUE(out.empty());
}

TEST(JsonTest, LargeIntegersBecomeDoubles) {
  // 2147483647 is the largest int, so it stays an integer. Values just outside the int range are
  // read as doubles.
  auto v = Parse("[2147483647, 2147483648, -2147483649]");
  ASSERT_TRUE(v);
  const ListValue* list = nullptr;
  ASSERT_TRUE(v->GetAsList(&list));
  int i = 0;
  EXPECT_TRUE(list->GetInteger(0, &i));
  double d = 0;
  EXPECT_FALSE(list->GetInteger(1, &i));
  EXPECT_TRUE(list->GetDouble(1, &d));
  EXPECT_EQ(2147483648.0, d);
  EXPECT_TRUE(list->GetDouble(2, &d));
}

TEST(JsonTest, BadInputGivesNullAndAMessage) {
  const char* bad[] = {"", "{", "{\"a\":}", "[1,]", "tru", "{\"a\":1} x", "\"\\uZZZZ\""};
  for (const char* text : bad) {
    std::string message;
    std::unique_ptr<Value> v(JSONReader::ReadAndReturnError(text, &message));
    EXPECT_EQ(nullptr, v) << text;
    EXPECT_FALSE(message.empty()) << text;
  }
  // Nesting 5 levels past kStackMaxDepth is rejected, while 50 levels are accepted.
  std::string deep(JSONReader::kStackMaxDepth + 5, '[');
  deep += std::string(JSONReader::kStackMaxDepth + 5, ']');
  EXPECT_EQ(nullptr, Parse(deep));
  std::string ok(50, '[');
  ok += std::string(50, ']');
  EXPECT_NE(nullptr, Parse(ok));
}

TEST(PrefValueMapTest, OrderedIterationAndChangeDetection) {
  PrefValueMap map;
  // SetValue returns true only when the stored value changes.
  EXPECT_TRUE(map.SetValue("b", Value::CreateIntegerValue(2)));
  EXPECT_TRUE(map.SetValue("a.x", Value::CreateBooleanValue(true)));
  EXPECT_FALSE(map.SetValue("b", Value::CreateIntegerValue(2)));  // equal: no change
  // An integer and a double of equal value are not equal, so replacing one with the other counts
  // as a change.
  EXPECT_TRUE(map.SetValue("b", Value::CreateDoubleValue(2.0)));  // another type is a change
  std::string keys;
  // Iteration follows key order, so "a.x" comes before "b".
  for (const auto& [key, value] : map) keys += key + ";";
  EXPECT_EQ("a.x;b;", keys);

  PrefValueMap other;
  other.SetBoolean("a.x", true);
  other.SetInteger("c", 1);
  std::vector<std::string> differing;
  // Trace: "a.x" is equal in both maps and is skipped. "b" is only here and "c" is only in other,
  // so both are reported.
  map.GetDifferingKeys(&other, &differing);
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), differing);
  EXPECT_TRUE(map.RemoveValue("b"));
  EXPECT_FALSE(map.RemoveValue("b"));
}

}  // namespace
}  // namespace base
