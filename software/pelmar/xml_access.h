// XML document wrapper shared by the board access library, the store, the project store and
// the property grid: load and save, XPath selection, element and attribute editing, typed
// value <-> text conversion, and bindings of program variables to attributes.
//
// The document lives on pugixml. Nodes and node lists are handles into the wrapper's
// document: they need no release and stay valid until the node is removed, the document is
// reloaded or the wrapper is destroyed. A null handle converts to false.
//
// A CXMLAccess is used by one thread at a time (each user owns its instance); it is a plain
// class held by value, never copied. No exception leaves it.
#pragma once

#include <cstdint>
#include <map>
#include <pugixml.hpp>
#include <string>

#include "platform/base/export.h"

using XmlNode = pugi::xml_node;
using XmlNodeList = pugi::xpath_node_set;  // size() and operator[](i).node()

// Value types of GetValue, SetValue and the typed attribute operations; the value pointer
// points at the C++ type named here.
enum XmlValueType : int {
  XML_INT8 = 0,     // int8_t, "%d"
  XML_INT16 = 1,    // int16_t, "%d"
  XML_INT32 = 2,    // int32_t, "%d"
  XML_INT64 = 3,    // int64_t
  XML_UINT8 = 4,    // uint8_t, "%u"
  XML_UINT16 = 5,   // uint16_t, "%u"
  XML_UINT32 = 6,   // uint32_t, "%u"
  XML_UINT64 = 7,   // uint64_t
  XML_FLOAT = 8,    // float, "%f" in the C locale (any process locale)
  XML_DOUBLE = 9,   // double, "%f" in the C locale
  XML_COLOR = 10,   // uint32_t colour: red bits 0-7, green 8-15, blue 16-23; "r;g;b"
  XML_FONT = 11,    // XmlFont; "face;12pt" plus ";bold" at weight 700
  XML_STRING = 12,  // std::string
};

// The font value: height in pixels (negative heights keep their sign), weight 400 or 700,
// face name of at most 31 characters.
struct XmlFont {
  int32_t height = 0;
  int32_t weight = 400;
  std::string face_name;
};

// Pixels per inch of the (virtual) screen, used to turn font points into heights.
inline constexpr int kXmlScreenPixelsPerInch = 96;

// Folder types of GetFolderPath.
enum XmlFolderType : int {
  XML_FOLDER_SYSTEM = 0,
  XML_FOLDER_DOCUMENTS = 1,
  XML_FOLDER_PROGRAM = 2,
  XML_FOLDER_APP_DATA = 3,
};

class TORVANE_EXPORT IXMLAccess {
 public:
  virtual bool Init() = 0;
  // Host path without a trailing separator; "" for an unknown type.
  virtual std::string GetFolderPath(int type) = 0;
  virtual bool GetXml(std::string& text) = 0;
  virtual bool LoadXml(const std::string& text) = 0;
  virtual bool Load(const std::string& path) = 0;
  virtual bool LoadResource(void* module, int resource_id) = 0;
  // Writes a temporary file beside `path` and renames it over `path`: a failed save
  // leaves the old file as it was.
  virtual bool Save(const std::string& path) = 0;
  virtual XmlNode SelectSingleNode(const std::string& xpath) = 0;
  virtual XmlNodeList SelectNodes(const std::string& xpath) = 0;
  virtual XmlNode AppendElement(XmlNode parent, const std::string& name) = 0;
  virtual bool RemoveNode(XmlNode node) = 0;
  virtual bool RemoveChildren(XmlNode node) = 0;
  virtual bool SetAttribute(XmlNode node, const std::string& name, int type, const void* value) = 0;
  // False when the attribute is missing or its text does not parse; the value is then untouched.
  virtual bool GetAttribute(XmlNode node, const std::string& name, int type, void* value) = 0;
  // False when the text does not parse as the type; the value is then untouched.
  virtual bool GetValue(const std::string& text, int type, void* value) = 0;
  virtual bool SetValue(int type, const void* value, std::string& text) = 0;
  // Binds a variable to the attribute `name` of the node at `node_path` (an XPath); false
  // when that attribute is bound already. The variable must outlive the binding.
  virtual bool Bind(int type, void* variable, const std::string& name, const std::string& node_path) = 0;
  // load = true: attributes -> variables; false: variables -> attributes. Attributes that
  // do not exist are skipped, never created.
  virtual bool UpdateBindings(bool load) = 0;
  virtual int Reserved() = 0;

 protected:
  ~IXMLAccess() = default;
};

class TORVANE_EXPORT CXMLAccess : public IXMLAccess {
 public:
  CXMLAccess();
  ~CXMLAccess();
  CXMLAccess(const CXMLAccess&) = delete;
  CXMLAccess& operator=(const CXMLAccess&) = delete;

  bool Init() override;
  std::string GetFolderPath(int type) override;
  bool GetXml(std::string& text) override;
  bool LoadXml(const std::string& text) override;
  bool Load(const std::string& path) override;
  bool LoadResource(void* module, int resource_id) override;
  bool Save(const std::string& path) override;
  XmlNode SelectSingleNode(const std::string& xpath) override;
  XmlNodeList SelectNodes(const std::string& xpath) override;
  XmlNode AppendElement(XmlNode parent, const std::string& name) override;
  bool RemoveNode(XmlNode node) override;
  bool RemoveChildren(XmlNode node) override;
  bool SetAttribute(XmlNode node, const std::string& name, int type, const void* value) override;
  bool GetAttribute(XmlNode node, const std::string& name, int type, void* value) override;
  bool GetValue(const std::string& text, int type, void* value) override;
  bool SetValue(int type, const void* value, std::string& text) override;
  bool Bind(int type, void* variable, const std::string& name, const std::string& node_path) override;
  bool UpdateBindings(bool load) override;
  int Reserved() override;

  // The document itself, for plain node walks.
  pugi::xml_document& document() { return doc_; }

 private:
  struct Binding {
    int type;
    void* variable;
  };

  pugi::xml_document doc_;
  std::map<std::string, Binding> bindings_;  // key: node path + "/@" + attribute name
};
