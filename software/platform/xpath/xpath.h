// XPath over TinyXML documents: the query layer of the configuration files.
//
// The subset is what the configuration keys need: an absolute path of element names ending in
// text() or in an attribute, as in "/Config/ComService/name/text()" or "/Config/Port/@id".
// Anything else (relative paths, "//", predicates, functions, wildcards) is an error, never a
// guess. Stateless; any thread, as long as the document is not changed meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TiXmlNode;

namespace xpath {

struct Result {
  bool ok = false;     // false: the expression is outside the subset (or malformed)
  bool found = false;  // a node matched; otherwise the value is the empty node-set's, ""
  std::string text;    // the string value of the first match in document order
};

// Evaluates `expression` over the document that holds `context` (any node of it; a node
// outside a document stands for its own tree's top element).
Result Evaluate(const TiXmlNode* context, std::string_view expression);

// The XPath string() of the expression: false on an error (`*out` untouched); "" when
// nothing matches.
bool EvaluateString(const TiXmlNode* context, std::string_view expression, std::string* out);

// The integer value of the expression's text: its leading number (optional sign, then digits);
// 0 for an empty text, a text that does not start with a number, or no match (`*found` tells
// which). False on an error (`*out` untouched).
bool EvaluateInteger(const TiXmlNode* context, std::string_view expression, int64_t* out, bool* found = nullptr);

}  // namespace xpath
