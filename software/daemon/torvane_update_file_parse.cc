/*
 * Parses the update descriptor into a TinyXML document owned by the object and answers XPath
 * queries from its first element. Load must succeed first: GetMode and GetSkipList return false
 * while root_ is null.
 */
#include "daemon/torvane_update_file_parse.h"

#include <tinyxml.h>

#include <climits>

#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/xpath/xpath.h"

TorvaneUpdateFile::TorvaneUpdateFile() = default;
TorvaneUpdateFile::~TorvaneUpdateFile() = default;

bool TorvaneUpdateFile::Load(const std::string& path) {
  // Both are cleared before reading, so a failed Load leaves no element pointing into an old
  // document, and the getters then fail.
  root_ = nullptr;
  document_.reset();
  std::string text;
  if (!base::PathExists(path) || !base::ReadFileToString(path, &text, kMaxBytes)) return false;
  auto document = std::make_unique<TiXmlDocument>();
  document->Parse(text.c_str());
  if (document->Error()) return false;
  document_ = std::move(document);
  root_ = document_->FirstChildElement();
  return root_ != nullptr;
}

bool TorvaneUpdateFile::GetMode(int* mode) const {
  CHECK_OR_RETURN(root_, false);
  CHECK_OR_RETURN(mode, false);
  // The mode is the value of the text's leading digits: a sign is not a digit, so "-1" is 0.
  std::string text;
  if (!xpath::EvaluateString(root_, "/Update/UpdateMode/mode/text()", &text)) return false;
  int value = 0;
  for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value > (INT32_MAX - 9) / 10 ? INT32_MAX : value * 10 + (text[i] - '0');
  *mode = value;
  return true;
}

bool TorvaneUpdateFile::GetSkipList(std::vector<std::string>* list) const {
  CHECK_OR_RETURN(root_, false);
  CHECK_OR_RETURN(list, false);
  std::string text;
  if (!xpath::EvaluateString(root_, "/Update/SkipList/list/text()", &text)) return false;
  list->clear();
  size_t at = 0;
  // The <= also visits the piece after the last comma: " a, ,b," gives " a", " ", "b" and "", and
  // the list becomes ["a", "b"].
  while (at <= text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(at, end - at);
    at = end + 1;
    const size_t first = name.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    name = name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
    list->push_back(name);
  }
  return true;
}
