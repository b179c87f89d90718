/*
 * Holds the store's directory listing as an XML document and changes it in place. Scans build the
 * tree under elements the caller passes, created directories are appended under the root element
 * with Running and ValidChannel, and lookups walk the tree comparing the Name attribute in code.
 * Top-level Directory elements are the projects whose Running flags are set, cleared and read.
 * LoadText and Reset ensure the document always has a root element for later calls to work on.
 */
#include "communication/store/directory_document.h"

#include <cstring>

#include "platform/os/text.h"

namespace comm {

namespace {

constexpr char kElementDirectory[] = "Directory";
constexpr char kElementFile[] = "File";
constexpr char kAttrName[] = "Name";
constexpr char kAttrRunning[] = "Running";
constexpr char kAttrValidChannel[] = "ValidChannel";
constexpr char kAttrFileSize[] = "FileSize";
constexpr char kAttrLastWriteTime[] = "LastWriteTime";
constexpr char kEmptyDocument[] = "<Directory/>";

bool IsDirectoryElement(XmlNode node) {
  return node.type() == pugi::node_element && std::strcmp(node.name(), kElementDirectory) == 0;
}

// Pre-order (document order) successor of `node` below `top`.
XmlNode NextInDocumentOrder(XmlNode node, XmlNode top) {
  if (XmlNode child = node.first_child()) return child;
  while (node && node != top) {
    if (XmlNode sibling = node.next_sibling()) return sibling;
    node = node.parent();
  }
  return XmlNode();
}

}  // namespace

DirectoryDocument::DirectoryDocument() { Reset(); }

void DirectoryDocument::Reset() { xml_.LoadXml(kEmptyDocument); }

XmlNode DirectoryDocument::root() { return xml_.document().document_element(); }

void DirectoryDocument::SetText(XmlNode node, const char* attribute, const std::string& value) {
  xml_.SetAttribute(node, attribute, XML_STRING, &value);
}

XmlNode DirectoryDocument::AppendScannedDirectory(XmlNode parent, std::string_view entry_name) {
  XmlNode element = xml_.AppendElement(parent, kElementDirectory);
  // A null element from AppendElement is returned as is, with no Name set.
  if (element) SetText(element, kAttrName, UpperCase(entry_name));
  return element;
}

XmlNode DirectoryDocument::AppendScannedFile(XmlNode parent, std::string_view entry_name, const FileFacts* facts) {
  XmlNode element = xml_.AppendElement(parent, kElementFile);
  if (!element) return element;
  if (facts) {
    xml_.SetAttribute(element, kAttrFileSize, XML_INT64, &facts->size);
    xml_.SetAttribute(element, kAttrLastWriteTime, XML_INT64, &facts->last_write_time);
  }
  SetText(element, kAttrName, UpperCase(entry_name));
  return element;
}

XmlNode DirectoryDocument::AddCreatedDirectory(std::string_view name, const std::array<bool, 8>* channel_enables) {
  XmlNode top = root();
  // Only direct children of the root count as projects; the last one is the one most recently
  // appended or loaded.
  XmlNode last_project;
  for (XmlNode child = top.first_child(); child; child = child.next_sibling()) {
    if (IsDirectoryElement(child)) last_project = child;
  }
  if (last_project) SetText(last_project, kAttrRunning, "0");

  XmlNode element = xml_.AppendElement(top, kElementDirectory);
  if (!element) return element;
  SetText(element, kAttrName, std::string(name));
  SetText(element, kAttrRunning, "1");
  if (channel_enables) SetText(element, kAttrValidChannel, ValidChannelText(*channel_enables));
  return element;
}

XmlNode DirectoryDocument::FindDirectory(std::string_view name) {
  // The walk starts at the document node, so the root element is visited too; it has no Name and
  // is passed over.
  XmlNode top = xml_.document();
  for (XmlNode node = top.first_child(); node; node = NextInDocumentOrder(node, top)) {
    if (!IsDirectoryElement(node)) continue;
    pugi::xml_attribute attr = node.attribute(kAttrName);
    // Exact, case-sensitive comparison, unlike IsRunning.
    if (attr && name == attr.value()) return node;
  }
  return XmlNode();
}

bool DirectoryDocument::RemoveDirectory(std::string_view name) {
  XmlNode element = FindDirectory(name);
  return element && xml_.RemoveNode(element);
}

void DirectoryDocument::RemoveChildren(XmlNode element) { xml_.RemoveChildren(element); }

void DirectoryDocument::ClearRunning() {
  for (XmlNode child = root().first_child(); child; child = child.next_sibling()) {
    if (IsDirectoryElement(child)) SetText(child, kAttrRunning, "0");
  }
}

bool DirectoryDocument::IsRunning(std::string_view name) {
  for (XmlNode child = root().first_child(); child; child = child.next_sibling()) {
    if (!IsDirectoryElement(child)) continue;
    pugi::xml_attribute name_attr = child.attribute(kAttrName);
    pugi::xml_attribute running = child.attribute(kAttrRunning);
    // An element whose name matches but that has no Running attribute is skipped, and the search
    // goes on to later projects.
    if (name_attr && running && os::EqualsIgnoreAsciiCase(name_attr.value(), name)) {
      return running.value()[0] == '1';
    }
  }
  return false;
}

bool DirectoryDocument::GetText(std::string& out) { return xml_.GetXml(out); }

bool DirectoryDocument::LoadText(const std::string& text) {
  // A text that fails to parse or has no root element puts back the empty listing, so root() stays
  // usable.
  if (xml_.LoadXml(text) && root()) return true;
  Reset();
  return false;
}

std::string DirectoryDocument::ValidChannelText(const std::array<bool, 8>& channel_enables) {
  std::string text;
  // Each enabled channel adds its digit and a comma: channels 0 and 2 give "0,2,"; no channels
  // give "".
  for (int channel = 0; channel < 8; ++channel) {
    if (!channel_enables[channel]) continue;
    text.push_back(static_cast<char>('0' + channel));
    text.push_back(',');
  }
  return text;
}

std::string DirectoryDocument::UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change; other bytes, including non-ASCII ones, are kept.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace comm
