/*
 * Turns a restricted absolute path into a list of element names plus a text() or attribute ending.
 * It then searches depth-first from the top of the context's tree for the first complete match in
 * document order. Evaluate runs Parse and then Below, which recurses down the element names and
 * ends in Last. EvaluateString and EvaluateInteger only reshape Evaluate's Result. No state is
 * kept between calls.
 */
#include "platform/xpath/xpath.h"

#include <tinyxml.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace xpath {
namespace {

// A parsed path: the element names from the top, then what the last element gives.
struct Path {
  std::vector<std::string> elements;
  bool text = false;      // ends in text()
  std::string attribute;  // ends in @attribute
};

// Letters, '_' and any byte from 0x80 up (so UTF-8 names pass) may appear anywhere. Digits, '-'
// and '.' may only follow the first character, which rules out "..", "*", "[1]" and "text()" as
// element steps.
bool IsNameChar(char c, bool first) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80) {
    return true;
  }
  return !first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
}

bool IsName(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!IsNameChar(s[i], i == 0)) return false;
  }
  return true;
}

std::optional<Path> Parse(std::string_view expression) {
  // Rejects "", "/" and relative paths. "/Config/ComService/name/text()" splits into Config,
  // ComService, name, text().
  if (expression.size() < 2 || expression[0] != '/') return std::nullopt;
  std::vector<std::string_view> steps;
  size_t start = 1;
  for (;;) {
    size_t slash = expression.find('/', start);
    // When no slash follows, passing npos as the count takes the rest of the expression. "//"
    // yields an empty step, which IsName later rejects.
    steps.push_back(expression.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // "/Config/@id" passes with one element. "/Config" alone has nothing it gives.
  if (steps.size() < 2) return std::nullopt;  // at least one element and what it gives
  Path path;
  std::string_view last = steps.back();
  if (last == "text()") {
    path.text = true;
  } else if (last.size() > 1 && last[0] == '@' && IsName(last.substr(1))) {
    path.attribute = std::string(last.substr(1));
  } else {
    return std::nullopt;
  }
  // Every step before the last must be a plain name.
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    if (!IsName(steps[i])) return std::nullopt;
    path.elements.emplace_back(steps[i]);
  }
  return path;
}

std::optional<std::string> Last(const TiXmlElement* element, const Path& path) {
  if (path.text) {
    // Only the first text child counts. Element children before it are skipped, and an empty
    // element has no text child, so it is not found.
    for (const TiXmlNode* child = element->FirstChild(); child; child = child->NextSibling()) {
      if (child->Type() == TiXmlNode::TINYXML_TEXT) return std::string(child->Value());
    }
    return std::nullopt;
  }
  // A missing attribute gives a null pointer and so no match. A present but empty attribute is
  // found with "".
  if (const char* value = element->Attribute(path.attribute.c_str())) return std::string(value);
  return std::nullopt;
}

// The first match below `element` (which matched step `step`), in document order.
std::optional<std::string> Below(const TiXmlElement* element, const Path& path, size_t step) {
  // The element matched the last name, so what it gives decides the match.
  if (step + 1 == path.elements.size()) return Last(element, path);
  const std::string& name = path.elements[step + 1];
  // Each child with the next name is tried in turn, backtracking on failure. The `<item/>` with no
  // text fails, and its sibling "second" is tried next.
  for (const TiXmlElement* child = element->FirstChildElement(name.c_str()); child;
       child = child->NextSiblingElement(name.c_str())) {
    if (auto found = Below(child, path, step + 1)) return found;
  }
  return std::nullopt;
}

}  // namespace

Result Evaluate(const TiXmlNode* context, std::string_view expression) {
  Result result;
  auto path = Parse(expression);
  // `ok` stays false for a malformed expression or a null context; `found` and `text` keep their
  // empty defaults.
  if (!path || context == nullptr) return result;
  result.ok = true;
  const TiXmlNode* top = context;
  while (top->Parent() != nullptr) top = top->Parent();
  std::optional<std::string> found;
  const std::string& first = path->elements[0];
  // Under a document, each top-level element with the first name is tried until one matches below.
  // A detached top must itself be an element carrying the first name. Any other kind of top finds
  // nothing, while `ok` stays true.
  if (top->Type() == TiXmlNode::TINYXML_DOCUMENT) {
    for (const TiXmlElement* e = top->FirstChildElement(first.c_str()); e && !found;
         e = e->NextSiblingElement(first.c_str())) {
      found = Below(e, *path, 0);
    }
  } else if (const TiXmlElement* e = top->ToElement(); e && first == e->Value()) {
    found = Below(e, *path, 0);
  }
  if (found) {
    result.found = true;
    result.text = std::move(*found);
  }
  return result;
}

bool EvaluateString(const TiXmlNode* context, std::string_view expression, std::string* out) {
  Result result = Evaluate(context, expression);
  // A valid expression with no match still writes "" into `*out`.
  if (!result.ok) return false;
  *out = std::move(result.text);
  return true;
}

bool EvaluateInteger(const TiXmlNode* context, std::string_view expression, int64_t* out, bool* found) {
  const Result result = Evaluate(context, expression);
  // A null `out` yields false even for a valid expression, and `*found` is then left unset.
  if (!result.ok || out == nullptr) return false;
  if (found != nullptr) *found = result.found;
  int64_t value = 0;
  size_t i = 0;
  const std::string& text = result.text;
  // One leading sign is taken: "+42" gives 42, "-7" gives -7, "12abc" gives 12 and "x1" gives 0
  // with `found` true.
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Once `value` reaches INT64_MAX it stays there, so a huge negative text gives -INT64_MAX
    // rather than INT64_MIN.
    const int digit = text[i] - '0';
    // Saturate rather than wrap on absurd lengths.
    value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
  }
  *out = negative ? -value : value;
  return true;
}

}  // namespace xpath
