// DirectoryDocument: the store's XML listing of its recording directories and their files,
// fetched whole by clients.
//
//   <Directory>                                   root element, no attributes
//     <Directory Name="CAN20131105093007" Running="1" ValidChannel="0,2,">
//       <File FileSize="1200" LastWriteTime="130280000000000000" Name="CAN0.FRAME"/>
//       <File ... Name="WAVE0.BIN@DISK0"/>       a link, with the size and time of its real file
//     </Directory>
//   </Directory>
//
// Name: upper-cased by a scan; as passed for an element added by CreateDirectory.
// Running: "1" on the element CreateDirectory adds, "0" once cleared; absent on scanned ones.
// ValidChannel: on added elements only: each enabled CAN channel's digit followed by ",".
// FileSize and LastWriteTime (100 ns units since 1601-01-01 UTC) are decimal.
//
// Elements are found by comparing the Name attribute in code; no name is ever put into an
// XPath text. Owned by one store and used under its lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pelmar/xml_access.h"

namespace comm {

class DirectoryDocument {
 public:
  DirectoryDocument();
  DirectoryDocument(const DirectoryDocument&) = delete;
  DirectoryDocument& operator=(const DirectoryDocument&) = delete;

  // Back to "<Directory/>".
  void Reset();

  XmlNode root();

  // Scan results. Name is the entry name upper-cased.
  XmlNode AppendScannedDirectory(XmlNode parent, std::string_view entry_name);
  struct FileFacts {
    int64_t size = 0;
    int64_t last_write_time = 0;  // 100 ns units since 1601-01-01 UTC
  };
  XmlNode AppendScannedFile(XmlNode parent, std::string_view entry_name, const FileFacts* facts);

  // A directory made by CreateDirectory: the last project element is marked not running,
  // then a new one is appended with Name = name as given, Running = "1" and, when
  // `channel_enables` is given, ValidChannel.
  XmlNode AddCreatedDirectory(std::string_view name, const std::array<bool, 8>* channel_enables);

  // The first Directory element anywhere in the document whose Name equals `name` exactly.
  XmlNode FindDirectory(std::string_view name);

  // Removes the first element FindDirectory gives; false when there is none.
  bool RemoveDirectory(std::string_view name);

  // Empties an element (before a rescan into it).
  void RemoveChildren(XmlNode element);

  // Running = "0" on every project element.
  void ClearRunning();

  // The first project element whose Name equals `name` without regard to ASCII case and
  // that has Running: whether Running begins with "1". False when there is none.
  bool IsRunning(std::string_view name);

  bool GetText(std::string& out);

  // Loads a document text (a remote store's cached listing); false when it does not parse.
  bool LoadText(const std::string& text);

  static std::string ValidChannelText(const std::array<bool, 8>& channel_enables);
  static std::string UpperCase(std::string_view text);

 private:
  void SetText(XmlNode node, const char* attribute, const std::string& value);

  CXMLAccess xml_;
};

}  // namespace comm
