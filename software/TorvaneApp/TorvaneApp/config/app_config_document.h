// AppConfigDocument: "app_config.xml" of the program folder (read by the whole system, written by
// none) and the data disks of the machine: fixed drives without a "Windows" folder, largest
// first (equal sizes in drive-letter order). The folder "pelmar\" on the largest is the store's
// root. Used on the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

struct DataDisk {
  std::string root;  // "D:\"
  uint64_t total_size = 0;
};

class AppConfigDocument {
 public:
  // The network service's port when the key is missing, not a number or outside 1-65535.
  static constexpr uint16_t kDefaultPort = 2000;

  // Finds the data disks.
  AppConfigDocument();
  ~AppConfigDocument();
  AppConfigDocument(const AppConfigDocument&) = delete;
  AppConfigDocument& operator=(const AppConfigDocument&) = delete;

  void FindDataDisks();
  // Loads a host path; false when the file is missing or does not parse.
  bool Load(const std::string& path);
  // "<largest disk root>pelmar\"; false without a data disk (`path` untouched).
  bool GetDataPath(std::string* path) const;
  // "<root>pelmar\" of the four largest disks ("" where there is none); true with several disks.
  bool GetDiskRoots(std::string roots[4]) const;

  // The network service's keys.
  uint16_t GetNetServicePort() const;
  std::string GetNetServicePassword() const;

  const std::vector<DataDisk>& disks() const { return disks_; }
  const TiXmlElement* root() const { return root_; }

 private:
  std::unique_ptr<TiXmlDocument> document_;
  const TiXmlElement* root_ = nullptr;
  std::vector<DataDisk> disks_;
};
