/*
 * Wraps a single pugixml document. It loads the document from text or a file, saves it through a
 * temporary file that is renamed over the target, selects nodes by XPath, and edits elements and
 * attributes. GetValue and SetValue are the shared converters between typed values and attribute
 * text; GetAttribute, SetAttribute and UpdateBindings all go through them. Bindings map an XPath
 * attribute key to a variable pointer, and UpdateBindings copies data in either direction across
 * every binding. Exceptions from pugixml or the standard library are caught inside each method and
 * reported as false, empty text or a null handle.
 */
#include "pelmar/xml_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/base/logging.h"
#include "platform/os/path.h"
#include "platform/os/program_folder.h"

namespace {

// parse_declaration keeps any XML declaration as a node, in addition to the default parsing.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration;

// Rounds half away from zero like the Windows helper; -1 for a zero divisor.
int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
  // Example: MulDiv(13, 72, 96) computes 936 / 96 = 9.75 and rounds to 10. MulDiv(-13, 72, 96)
  // works on the magnitudes and returns -10. The product is formed in 64 bits, so it cannot
  // overflow before the division.
  if (denominator == 0) return -1;
  int64_t product = static_cast<int64_t>(number) * numerator;
  bool negative = (product < 0) != (denominator < 0);
  int64_t p = product < 0 ? -product : product;
  int64_t d = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
  int64_t q = (p + d / 2) / d;
  return static_cast<int32_t>(negative ? -q : q);
}

// Leading number in the manner of "%d"/"%u": optional blanks, optional sign, digits.
bool ParseSigned(const std::string& text, int64_t* out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(begin, &end, 10);
  // Fails only when no digits are consumed, and *out is then left untouched. strtoll skips leading
  // blanks, takes a sign, and stops at the first non-digit, so "12pt" yields 12.
  if (end == begin) return false;
  *out = v;
  return true;
}

bool ParseUnsigned(const std::string& text, uint64_t* out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(begin, &end, 10);
  // Same rules as ParseSigned; strtoull also accepts a leading '-' and negates the value in
  // unsigned arithmetic.
  if (end == begin) return false;
  *out = v;
  return true;
}

// Stores the low bits in the width of the type; XML_UINT32 and any unlisted type take the full 32
// bits. For example, 300 stored as XML_UINT8 becomes 44.
void StoreNarrow(int type, uint32_t low, void* value) {
  switch (type) {
    case XML_INT8:
      *static_cast<int8_t*>(value) = static_cast<int8_t>(low);
      break;
    case XML_INT16:
      *static_cast<int16_t*>(value) = static_cast<int16_t>(low);
      break;
    case XML_INT32:
      *static_cast<int32_t*>(value) = static_cast<int32_t>(low);
      break;
    case XML_UINT8:
      *static_cast<uint8_t*>(value) = static_cast<uint8_t>(low);
      break;
    case XML_UINT16:
      *static_cast<uint16_t*>(value) = static_cast<uint16_t>(low);
      break;
    default:
      *static_cast<uint32_t*>(value) = low;
      break;
  }
}

// Leading number in the manner of "%f", independent of the process locale: optional blanks,
// optional sign, then a decimal number with a full stop.
bool ParseDouble(const std::string& text, double* out) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin != end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
  // from_chars accepts neither leading blanks nor a '+' sign, so both are skipped here. Parsing
  // stops at the first character that cannot continue the number, and a value out of range fails.
  if (begin != end && *begin == '+') ++begin;
  double v = 0;
  if (std::from_chars(begin, end, v).ec != std::errc()) return false;
  *out = v;
  return true;
}

// "%f" in the C locale, whatever locale the process runs in.
std::string FormatFixed(double value) {
  char buf[400];  // the largest double has 309 integer digits
  // Fixed notation with six decimals, so 1.5 gives "1.500000". If to_chars fails, the result is
  // empty text.
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 6);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

// Field n of text split at ';' ("" when there are fewer fields).
std::string Field(const std::string& text, int n) {
  // Example: Field("Arial;12pt;bold", 2) returns "bold", and Field("Arial", 1) returns "". Field 0
  // of text with no ';' is the whole text.
  size_t start = 0;
  for (int i = 0; i < n; ++i) {
    size_t semi = text.find(';', start);
    if (semi == std::string::npos) return std::string();
    start = semi + 1;
  }
  size_t semi = text.find(';', start);
  return text.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // Text made only of blanks trims to "".
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// At most `max_chars` UTF-8 characters.
std::string CutChars(const std::string& s, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Any byte that is not a continuation byte (10xxxxxx) starts a character. The cut falls just
    // before the start byte of character max_chars + 1, so a multibyte character is never split.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  // Formats into a 512-byte stack buffer first. A longer result makes vsnprintf report the needed
  // length; the text is then formatted again into a string of that size plus the terminator, with
  // a fresh va_start because the first pass consumed the list. The resize drops the terminator.
  char buf[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof(buf)) return std::string(buf, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(out.data(), out.size(), format, args);
  va_end(args);
  out.resize(static_cast<size_t>(n));
  return out;
}

// A failed load leaves the document empty.
template <typename LoadFn>
bool LoadWith(pugi::xml_document& doc, LoadFn load) {
  // An exception thrown while loading counts as a failed load, just like a false parse result.
  try {
    if (load()) return true;
  } catch (...) {
  }
  doc.reset();
  return false;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  // write may accept fewer bytes than offered, so the loop continues from where the last write
  // stopped. An interrupted write is retried, and any other error returns false with errno left
  // for the caller's log.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string TempPathFor(const std::string& path) {
  // The process id and a process-wide counter make each name distinct, for example
  // "cfg.xml.1234.0.tmp", within a process and between processes.
  static std::atomic<unsigned> counter{0};
  return Printf("%s.%d.%u.tmp", path.c_str(), static_cast<int>(::getpid()), counter.fetch_add(1));
}

}  // namespace

CXMLAccess::CXMLAccess() = default;

CXMLAccess::~CXMLAccess() { bindings_.clear(); }

bool CXMLAccess::Init() { return true; }

std::string CXMLAccess::GetFolderPath(int type) {
  // The program folder comes straight from the platform. The other known types map a fixed Windows
  // path to its host path.
  if (type == XML_FOLDER_PROGRAM) return os::GetProgramFolder();
  // The shell folders live on drive C: of the machine folder and are made when missing.
  const char* windows_path = type == XML_FOLDER_SYSTEM      ? "C:\\Windows\\System32"
                             : type == XML_FOLDER_DOCUMENTS ? "C:\\Users\\User\\Documents"
                             : type == XML_FOLDER_APP_DATA  ? "C:\\Users\\User\\AppData\\Roaming"
                                                            : nullptr;
  // An unknown folder type gives "", and so does a path with no host mapping.
  if (windows_path == nullptr) return std::string();
  std::optional<std::string> host = os::ToHostPath(windows_path);
  if (!host) return std::string();
  // A failure to create the folder is captured in ec and does not stop the path from being
  // returned.
  std::error_code ec;
  std::filesystem::create_directories(*host, ec);
  while (host->size() > 1 && host->back() == '/') host->pop_back();
  return *host;
}

bool CXMLAccess::GetXml(std::string& text) {
  try {
    std::ostringstream out;
    // Raw format without a declaration writes the whole document with no indentation or line
    // breaks.
    doc_.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    text = out.str();
    return true;
  } catch (...) {
    return false;
  }
}

bool CXMLAccess::LoadXml(const std::string& text) {
  // Empty text fails before the document is touched, so the previous content stays.
  if (text.empty()) return false;
  return LoadWith(doc_, [&] { return doc_.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8); });
}

bool CXMLAccess::Load(const std::string& path) {
  return LoadWith(doc_, [&] { return doc_.load_file(path.c_str(), kParseFlags); });
}

// Programs carry no embedded resources here: there is nothing to find.
bool CXMLAccess::LoadResource(void* /*module*/, int /*resource_id*/) { return false; }

bool CXMLAccess::Save(const std::string& path) {
  // The document is serialized before any file is opened, so a serialization failure creates no
  // file.
  if (path.empty()) return false;
  std::string data;
  try {
    std::ostringstream out;
    doc_.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    data = out.str();
  } catch (...) {
    return false;
  }
  std::string temp = TempPathFor(path);
  // O_EXCL refuses an existing file of that name rather than writing into it. O_CLOEXEC keeps the
  // descriptor out of programs started by exec.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    LOG(WARNING) << "cannot create " << temp << ": " << std::strerror(errno);
    return false;
  }
  // fsync puts the new content on disk before the rename lets it replace the old file. The rename
  // stays on one filesystem because the temporary file sits beside the target.
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  // On any failure the temporary file is removed and the target keeps its old content. The logged
  // errno belongs to the last call that failed.
  if (!ok) {
    LOG(WARNING) << "cannot save " << path << ": " << std::strerror(errno);
    ::unlink(temp.c_str());
  }
  return ok;
}

XmlNode CXMLAccess::SelectSingleNode(const std::string& xpath) {
  try {
    // Takes the first match in document order. An attribute match yields a null node, and an XPath
    // that throws yields a null handle.
    return doc_.select_node(xpath.c_str()).node();
  } catch (...) {
    return XmlNode();
  }
}

XmlNodeList CXMLAccess::SelectNodes(const std::string& xpath) {
  try {
    // An XPath that throws gives an empty set.
    return doc_.select_nodes(xpath.c_str());
  } catch (...) {
    return XmlNodeList();
  }
}

XmlNode CXMLAccess::AppendElement(XmlNode parent, const std::string& name) {
  // Fails with a null handle for a null parent, an empty name, a document that already has an
  // element, or a parent that is neither a document nor an element.
  if (!parent || name.empty()) return XmlNode();
  // A document holds one root element.
  if (parent.type() == pugi::node_document &&
      parent.find_child([](XmlNode n) { return n.type() == pugi::node_element; })) {
    return XmlNode();
  }
  if (parent.type() != pugi::node_document && parent.type() != pugi::node_element) return XmlNode();
  try {
    return parent.append_child(name.c_str());
  } catch (...) {
    return XmlNode();
  }
}

bool CXMLAccess::RemoveNode(XmlNode node) {
  if (!node) return false;
  XmlNode parent = node.parent();
  // The document node has no parent, so it cannot be removed.
  if (!parent) return false;
  return parent.remove_child(node);
}

bool CXMLAccess::RemoveChildren(XmlNode node) {
  if (!node) return false;
  while (XmlNode last = node.last_child()) node.remove_child(last);
  return true;
}

bool CXMLAccess::SetAttribute(XmlNode node, const std::string& name, int type, const void* value) {
  if (!node || node.type() != pugi::node_element || name.empty()) return false;
  std::string text;
  // The value is converted first, so a failed conversion leaves the node unchanged. An existing
  // attribute keeps its position; otherwise a new one is appended.
  if (!SetValue(type, value, text)) return false;
  try {
    pugi::xml_attribute attr = node.attribute(name.c_str());
    if (!attr) attr = node.append_attribute(name.c_str());
    if (!attr) return false;
    return attr.set_value(text.c_str());
  } catch (...) {
    return false;
  }
}

bool CXMLAccess::GetAttribute(XmlNode node, const std::string& name, int type, void* value) {
  if (!node) return false;
  pugi::xml_attribute attr = node.attribute(name.c_str());
  if (!attr) return false;
  return GetValue(attr.value(), type, value);
}

bool CXMLAccess::GetValue(const std::string& text, int type, void* value) {
  // Types not listed in the switch return true and write nothing.
  if (value == nullptr) return false;
  try {
    switch (type) {
      case XML_INT8:
      case XML_INT16:
      case XML_INT32:
      case XML_UINT8:
      case XML_UINT16:
      case XML_UINT32: {
        // Read as a 32-bit number, stored in the width of the type.
        bool is_signed = type <= XML_INT32;
        int64_t s = 0;
        uint64_t u = 0;
        if (is_signed ? !ParseSigned(text, &s) : !ParseUnsigned(text, &u)) return false;
        // Example: "-1" read as XML_INT16 gives s = -1, low bits 0xFFFFFFFF, and a stored -1.
        StoreNarrow(type, static_cast<uint32_t>(is_signed ? static_cast<uint64_t>(s) : u), value);
        return true;
      }
      case XML_INT64: {
        int64_t v;
        if (!ParseSigned(text, &v)) return false;
        *static_cast<int64_t*>(value) = v;
        return true;
      }
      case XML_UINT64: {
        uint64_t v;
        if (!ParseUnsigned(text, &v)) return false;
        *static_cast<uint64_t*>(value) = v;
        return true;
      }
      case XML_FLOAT:
      case XML_DOUBLE: {
        double v;
        if (!ParseDouble(text, &v)) return false;
        if (type == XML_FLOAT) {
          *static_cast<float*>(value) = static_cast<float>(v);
        } else {
          *static_cast<double*>(value) = v;
        }
        return true;
      }
      case XML_COLOR: {
        int rgb[3] = {255, 255, 255};
        // Components missing from the text stay 255. "10;20" gives 10 | 20 << 8 | 255 << 16 =
        // 0xFF140A, and text with no leading number fails.
        if (std::sscanf(text.c_str(), "%d;%d;%d", &rgb[0], &rgb[1], &rgb[2]) < 1) return false;
        *static_cast<uint32_t*>(value) = (static_cast<uint32_t>(rgb[0]) & 0xFF) |
                                         (static_cast<uint32_t>(rgb[1]) & 0xFF) << 8 |
                                         (static_cast<uint32_t>(rgb[2]) & 0xFF) << 16;
        return true;
      }
      case XML_FONT: {
        int64_t points;
        // Field 1 holds the size, and "12pt" parses as 12 points, which becomes 12 * 96 / 72 = 16
        // pixels. The font is written only after the size parses. Only a trimmed field 2 equal to
        // "bold" gives weight 700.
        if (!ParseSigned(Field(text, 1), &points)) return false;
        XmlFont* font = static_cast<XmlFont*>(value);
        font->face_name = CutChars(Field(text, 0), 31);
        font->height = MulDiv(static_cast<int32_t>(points), kXmlScreenPixelsPerInch, 72);
        font->weight = Trim(Field(text, 2)) == "bold" ? 700 : 400;
        return true;
      }
      case XML_STRING:
        *static_cast<std::string*>(value) = text;
        return true;
      default:
        return true;
    }
  } catch (...) {
    return false;
  }
}

bool CXMLAccess::SetValue(int type, const void* value, std::string& text) {
  if (value == nullptr) return false;
  try {
    switch (type) {
      case XML_INT8:
        // Each narrow type is promoted to int or unsigned for the matching "%d" or "%u".
        text = Printf("%d", *static_cast<const int8_t*>(value));
        return true;
      case XML_INT16:
        text = Printf("%d", *static_cast<const int16_t*>(value));
        return true;
      case XML_INT32:
        text = Printf("%d", *static_cast<const int32_t*>(value));
        return true;
      case XML_INT64:
        text = Printf("%" PRId64, *static_cast<const int64_t*>(value));
        return true;
      case XML_UINT8:
        text = Printf("%u", *static_cast<const uint8_t*>(value));
        return true;
      case XML_UINT16:
        text = Printf("%u", *static_cast<const uint16_t*>(value));
        return true;
      case XML_UINT32:
        text = Printf("%u", *static_cast<const uint32_t*>(value));
        return true;
      case XML_UINT64:
        text = Printf("%" PRIu64, *static_cast<const uint64_t*>(value));
        return true;
      case XML_FLOAT:
        // The float is widened to double first, so 0.5f gives "0.500000".
        text = FormatFixed(static_cast<double>(*static_cast<const float*>(value)));
        return true;
      case XML_DOUBLE:
        text = FormatFixed(*static_cast<const double*>(value));
        return true;
      case XML_COLOR: {
        uint32_t c = *static_cast<const uint32_t*>(value);
        // Reverses the parse in GetValue: 0xFF140A gives "10;20;255".
        text = Printf("%d;%d;%d", static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                      static_cast<int>((c >> 16) & 0xFF));
        return true;
      }
      case XML_FONT: {
        const XmlFont* font = static_cast<const XmlFont*>(value);
        // Height 16 gives MulDiv(16, 72, 96) = 12 and the text "Arial;12pt". Height 13 rounds to
        // 10pt and reads back as 13. Any weight other than 700 adds nothing.
        text = Printf("%s;%dpt", font->face_name.c_str(), MulDiv(font->height, 72, kXmlScreenPixelsPerInch));
        if (font->weight == 700) text += ";bold";
        return true;
      }
      case XML_STRING:
        text = *static_cast<const std::string*>(value);
        return true;
      default:
        return true;
    }
  } catch (...) {
    return false;
  }
}

bool CXMLAccess::Bind(int type, void* variable, const std::string& name, const std::string& node_path) {
  try {
    std::string key = node_path + "/@" + name;
    // Example: node_path "/cfg/view" and name "zoom" give the key "/cfg/view/@zoom", which
    // UpdateBindings uses directly as an XPath. A second Bind with the same key returns false and
    // keeps the first binding.
    return bindings_.emplace(key, Binding{type, variable}).second;
  } catch (...) {
    return false;
  }
}

bool CXMLAccess::UpdateBindings(bool load) {
  // Bindings are visited in key order. Each one is resolved anew against the current document, so
  // bindings made before a reload follow the new document.
  for (const auto& [key, binding] : bindings_) {
    pugi::xml_attribute attr;
    try {
      // attribute() is null when the XPath selects an element rather than an attribute, and that
      // binding is then skipped.
      attr = doc_.select_node(key.c_str()).attribute();
    } catch (...) {
      continue;
    }
    if (!attr) continue;
    if (load) {
      // A text that does not parse leaves that variable as it was. The method returns true
      // whatever happens to each binding.
      GetValue(attr.value(), binding.type, binding.variable);
    } else {
      std::string text;
      if (SetValue(binding.type, binding.variable, text)) attr.set_value(text.c_str());
    }
  }
  return true;
}

int CXMLAccess::Reserved() { return 0; }
