// The package descriptor "update.xml": <Update><UpdateMode><mode>N</mode></UpdateMode>
// <SkipList><list>a, b</list></SkipList></Update>. A plain value; one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

class TorvaneUpdateFile {
 public:
  TorvaneUpdateFile();
  ~TorvaneUpdateFile();

  // Loads the file (a host path) when it exists; false when it cannot be read or parsed or has
  // no element. Descriptors larger than kMaxBytes are refused.
  static constexpr size_t kMaxBytes = 64 * 1024;
  bool Load(const std::string& path);
  const TiXmlElement* root() const { return root_; }

  // "/Update/UpdateMode/mode/text()" as an integer (its leading digits; 0 when absent); false
  // without a document (check line "Check failed: root_.") or on an XPath error.
  bool GetMode(int* mode) const;
  // "/Update/SkipList/list/text()" split at commas, blanks around each name removed, empty
  // names left out; false without a document.
  bool GetSkipList(std::vector<std::string>* list) const;

 private:
  std::unique_ptr<TiXmlDocument> document_;
  const TiXmlElement* root_ = nullptr;
};
