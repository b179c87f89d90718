/*
 * Converts between the base Value tree and nlohmann::json, which does the text parsing and
 * printing. Reading parses into a json document under a depth-limiting callback, then copies it
 * into newly allocated Values through FromJson. Writing copies a Value tree into json through
 * ToJson and dumps it.
 */
#include "platform/base/json.h"

#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

namespace base {

namespace {

using nlohmann::json;

// Thrown from the parser callback to stop parsing once nesting passes kStackMaxDepth, and caught
// separately so it gets its own message.
struct TooDeep {};

Value* FromJson(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean:
      return new FundamentalValue(j.get<bool>());
    case json::value_t::number_integer: {
      int64_t v = j.get<int64_t>();
      // Integers that do not fit in int become doubles, e.g. 3000000000.
      if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
        return new FundamentalValue(static_cast<int>(v));
      return new FundamentalValue(static_cast<double>(v));
    }
    case json::value_t::number_unsigned: {
      uint64_t v = j.get<uint64_t>();
      if (v <= static_cast<uint64_t>(std::numeric_limits<int>::max())) return new FundamentalValue(static_cast<int>(v));
      return new FundamentalValue(static_cast<double>(v));
    }
    case json::value_t::number_float:
      return new FundamentalValue(j.get<double>());
    case json::value_t::string:
      return new StringValue(j.get<std::string>());
    case json::value_t::array: {
      auto* list = new ListValue;
      for (const auto& item : j) list->Append(FromJson(item));
      return list;
    }
    case json::value_t::object: {
      auto* dict = new DictionaryValue;
      for (auto it = j.begin(); it != j.end(); ++it) dict->Set(it.key(), FromJson(it.value()));
      return dict;
    }
    // JSON null, and any other json type, becomes a null Value.
    default:
      return Value::CreateNullValue();
  }
}

bool ToJson(const Value* v, json* out) {
  switch (v->GetType()) {
    case Value::TYPE_BOOLEAN: {
      bool b = false;
      v->GetAsBoolean(&b);
      *out = b;
      return true;
    }
    case Value::TYPE_INTEGER: {
      int i = 0;
      v->GetAsInteger(&i);
      *out = i;
      return true;
    }
    case Value::TYPE_DOUBLE: {
      double d = 0;
      v->GetAsDouble(&d);
      // A non-finite double fails the whole write, because the false result passes up through
      // every enclosing list and dictionary.
      if (!std::isfinite(d)) return false;
      *out = d;
      return true;
    }
    case Value::TYPE_STRING: {
      std::string s;
      v->GetAsString(&s);
      *out = s;
      return true;
    }
    case Value::TYPE_LIST: {
      const ListValue* list = nullptr;
      v->GetAsList(&list);
      *out = json::array();
      for (const auto& item : *list) {
        json j;
        if (!ToJson(item.get(), &j)) return false;
        out->push_back(std::move(j));
      }
      return true;
    }
    case Value::TYPE_DICTIONARY: {
      const DictionaryValue* dict = nullptr;
      v->GetAsDictionary(&dict);
      *out = json::object();
      for (const auto& [key, item] : *dict) {
        json j;
        if (!ToJson(item.get(), &j)) return false;
        (*out)[key] = std::move(j);
      }
      return true;
    }
    // Null values, and any type not listed above, are written as JSON null.
    default:
      *out = nullptr;
      return true;
  }
}

}  // namespace

Value* JSONReader::Read(const std::string& text) { return ReadAndReturnError(text, nullptr); }

Value* JSONReader::ReadAndReturnError(const std::string& text, std::string* error_message) {
  try {
    json::parser_callback_t limit = [](int depth, json::parse_event_t, json&) {
      // The callback sees the parser's current depth at every event, so a too-deep document is
      // stopped before it is fully built.
      if (depth > kStackMaxDepth) throw TooDeep();
      return true;
    };
    json j = json::parse(text, limit, /*allow_exceptions=*/true);
    return FromJson(j);
  } catch (const TooDeep&) {
    if (error_message) *error_message = "nesting too deep";
  } catch (const std::exception& e) {
    // Any other parse failure, including empty text, is reported with the library's own message.
    if (error_message) *error_message = e.what();
  }
  return nullptr;
}

bool JSONWriter::Write(const Value* node, std::string* out) { return WriteWithOptions(node, OPTIONS_NONE, out); }

bool JSONWriter::WriteWithOptions(const Value* node, int options, std::string* out) {
  // out is cleared first, so every failing path leaves it empty.
  out->clear();
  if (!node) return false;
  json j;
  if (!ToJson(node, &j)) return false;
  // Invalid UTF-8 in a string becomes U+FFFD rather than failing the whole text.
  *out = j.dump((options & OPTIONS_PRETTY_PRINT) ? 3 : -1, ' ', false, json::error_handler_t::replace);
  // The dump above indents by 3 spaces when pretty printing, writes compactly otherwise, and keeps
  // non-ASCII text as raw UTF-8.
  return true;
}

}  // namespace base
