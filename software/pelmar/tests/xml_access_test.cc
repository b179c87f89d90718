/*
 * Exercises the XML document wrapper on real text and files: loading and echoing text, XPath
 * selection, element and attribute edits, the text conversions of each value type, and bindings
 * between variables and attributes. It also covers shell-folder lookup under a test machine
 * folder, and saving and loading files. The failure cases check that the document, the output
 * value or the file on disk stays as it was. Tests that use the disk work in a fresh directory
 * that is removed afterwards; the folder tests set process-wide program and machine folders.
 */
#include "pelmar/xml_access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pelmar/tests/fake_board.h"
#include "platform/os/drives.h"
#include "platform/os/program_folder.h"
#include "platform/os/testing/temp_machine_folder.h"

namespace {

using fake::ReadFile;

// Owns a uniquely named directory under /tmp, made by mkdtemp, which replaces the XXXXXX in the
// template; the destructor deletes it with everything inside.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/xml_access_test.XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code overload reports failure instead of throwing, so cleanup in a destructor
    // cannot throw.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(XmlAccessTest, LoadXmlOfEmptyTextKeepsDocument) {
  CXMLAccess xml;
  ASSERT_TRUE(xml.LoadXml("<a x=\"1\"/>"));
  // Empty text fails, and the document loaded before remains, as GetXml shows.
  EXPECT_FALSE(xml.LoadXml(""));
  std::string text;
  ASSERT_TRUE(xml.GetXml(text));
  EXPECT_EQ(text, "<a x=\"1\"/>");
}

TEST(XmlAccessTest, LoadXmlRejectsMalformedText) {
  CXMLAccess xml;
  EXPECT_FALSE(xml.LoadXml("<a><b></a>"));
  // After the failed parse there is no document, so even the root wildcard selects nothing.
  EXPECT_FALSE(xml.SelectSingleNode("*"));
}

TEST(XmlAccessTest, GetXmlKeepsOnlyALoadedDeclaration) {
  CXMLAccess xml;
  ASSERT_TRUE(xml.LoadXml("<Directory><Directory Name=\"p\"/></Directory>"));
  std::string text;
  ASSERT_TRUE(xml.GetXml(text));
  EXPECT_EQ(text, "<Directory><Directory Name=\"p\"/></Directory>");
  // A declaration is echoed only when the loaded text had one; none is added to text without it.
  ASSERT_TRUE(xml.LoadXml("<?xml version=\"1.0\"?><r/>"));
  ASSERT_TRUE(xml.GetXml(text));
  EXPECT_EQ(text, "<?xml version=\"1.0\"?><r/>");
}

TEST(XmlAccessTest, SelectAndEditNodes) {
  CXMLAccess xml;
  ASSERT_TRUE(xml.LoadXml("<Directory/>"));
  // Selecting "*" from the document gives its root element.
  XmlNode root = xml.SelectSingleNode("*");
  ASSERT_TRUE(root);
  EXPECT_STREQ(root.name(), "Directory");
  XmlNode a = xml.AppendElement(root, "Directory");
  XmlNode b = xml.AppendElement(root, "Directory");
  ASSERT_TRUE(a && b);
  std::string name = "second";
  ASSERT_TRUE(xml.SetAttribute(b, "Name", XML_STRING, &name));
  EXPECT_EQ(xml.SelectNodes("Directory/Directory").size(), 2u);
  // Node handles compare equal when they refer to the same node, so the attribute filter finds
  // exactly b.
  EXPECT_EQ(xml.SelectSingleNode("//Directory[@Name='second']"), b);
  // A second root element is refused.
  EXPECT_FALSE(xml.AppendElement(xml.document(), "Other"));
  // A default-made XmlNode is a null handle; AppendElement, RemoveNode and RemoveChildren all
  // refuse it.
  EXPECT_FALSE(xml.AppendElement(XmlNode(), "x"));

  ASSERT_TRUE(xml.RemoveNode(a));
  EXPECT_EQ(xml.SelectNodes("Directory/Directory").size(), 1u);
  EXPECT_FALSE(xml.RemoveNode(XmlNode()));
  // RemoveChildren keeps the node itself and removes only what is under it.
  ASSERT_TRUE(xml.RemoveChildren(root));
  EXPECT_EQ(xml.SelectNodes("Directory/*").size(), 0u);
  EXPECT_FALSE(xml.RemoveChildren(XmlNode()));

  // A malformed expression selects nothing and throws nothing.
  EXPECT_FALSE(xml.SelectSingleNode("//[["));
  EXPECT_EQ(xml.SelectNodes("//[[").size(), 0u);
}

TEST(XmlAccessTest, AttributesAreCreatedAndMissingOnesLeaveTheValue) {
  CXMLAccess xml;
  ASSERT_TRUE(xml.LoadXml("<r><n/></r>"));
  XmlNode n = xml.SelectSingleNode("r/n");
  uint32_t v = 42;
  ASSERT_TRUE(xml.SetAttribute(n, "v", XML_UINT32, &v));
  v = 7;
  ASSERT_TRUE(xml.SetAttribute(n, "v", XML_UINT32, &v));  // replaced, not added twice
  std::string text;
  xml.GetXml(text);
  // The attribute holds only the second value, written in decimal.
  EXPECT_EQ(text, "<r><n v=\"7\"/></r>");

  uint32_t out = 99;
  // A missing attribute fails and leaves the output at its prior 99.
  EXPECT_FALSE(xml.GetAttribute(n, "missing", XML_UINT32, &out));
  EXPECT_EQ(out, 99u);
  ASSERT_TRUE(xml.GetAttribute(n, "v", XML_UINT32, &out));
  EXPECT_EQ(out, 7u);
  EXPECT_FALSE(xml.SetAttribute(XmlNode(), "v", XML_UINT32, &v));
}

TEST(XmlAccessTest, ValueConversions) {
  CXMLAccess xml;
  std::string text;

  int64_t big = -123456789012345LL;
  // 64-bit values are written in full decimal with their sign and read back exactly, up to the
  // all-ones unsigned value.
  ASSERT_TRUE(xml.SetValue(XML_INT64, &big, text));
  EXPECT_EQ(text, "-123456789012345");
  int64_t big_back = 0;
  ASSERT_TRUE(xml.GetValue(text, XML_INT64, &big_back));
  EXPECT_EQ(big_back, big);

  uint64_t ubig = 0xFFFFFFFFFFFFFFFFull;
  ASSERT_TRUE(xml.SetValue(XML_UINT64, &ubig, text));
  uint64_t ubig_back = 0;
  ASSERT_TRUE(xml.GetValue(text, XML_UINT64, &ubig_back));
  EXPECT_EQ(ubig_back, ubig);

  // Narrow types read a 32-bit number and keep its low bits.
  uint8_t u8 = 0;
  ASSERT_TRUE(xml.GetValue("300", XML_UINT8, &u8));
  // 300 & 0xFF is 44, so the high bits are dropped without an error.
  EXPECT_EQ(u8, 300 & 0xFF);
  int16_t i16 = 0;
  ASSERT_TRUE(xml.GetValue("-2", XML_INT16, &i16));
  EXPECT_EQ(i16, -2);

  float f = 0.2f;
  ASSERT_TRUE(xml.SetValue(XML_FLOAT, &f, text));
  // Floats are written in fixed notation with six decimals, so 0.2f shows as 0.200000.
  EXPECT_EQ(text, "0.200000");
  double d = 0;
  ASSERT_TRUE(xml.GetValue("2.5e3", XML_DOUBLE, &d));
  EXPECT_EQ(d, 2500.0);

  uint32_t color = 0;
  ASSERT_TRUE(xml.GetValue("10;20", XML_COLOR, &color));
  // Color text holds up to three semicolon-separated bytes, packed low byte first. The third is
  // missing here and is expected as 255, and SetValue writes all three.
  EXPECT_EQ(color, 10u | 20u << 8 | 255u << 16);
  ASSERT_TRUE(xml.SetValue(XML_COLOR, &color, text));
  EXPECT_EQ(text, "10;20;255");

  XmlFont font;
  // Fields are split at semicolons, with blanks around them trimmed. 12pt is expected as height
  // 16, which is 12 × 4 / 3, and bold as weight 700.
  ASSERT_TRUE(xml.GetValue("Arial;12pt; bold ", XML_FONT, &font));
  EXPECT_EQ(font.face_name, "Arial");
  EXPECT_EQ(font.height, 16);
  EXPECT_EQ(font.weight, 700);
  ASSERT_TRUE(xml.SetValue(XML_FONT, &font, text));
  // The written text gives the size back in points and the style without blanks.
  EXPECT_EQ(text, "Arial;12pt;bold");
  ASSERT_TRUE(xml.GetValue("Sans;9pt", XML_FONT, &font));
  // Without a style field the weight is 400.
  EXPECT_EQ(font.weight, 400);

  // Unknown types convert nothing and succeed.
  ASSERT_TRUE(xml.GetValue("x", 99, &d));
}

TEST(XmlAccessTest, TextThatDoesNotParseIsRefused) {
  CXMLAccess xml;
  // Each row pairs a text with a type it cannot be read as: empty, non-numeric, or a font without
  // a valid size.
  struct Case {
    const char* text;
    int type;
  } cases[] = {
      {"", XML_INT32},    {"abc", XML_INT32},      {"x1", XML_UINT32},  {"", XML_INT64},
      {"--", XML_UINT64}, {"", XML_FLOAT},         {"nan?", XML_UINT8}, {"pi", XML_DOUBLE},
      {"red", XML_COLOR}, {"Arial;big", XML_FONT}, {"Arial", XML_FONT},
  };
  for (const Case& c : cases) {
    // The 64-byte, 8-aligned buffer holds any scalar type. It is filled with 0x5A beforehand, so
    // any byte a failed read writes shows up.
    alignas(8) unsigned char value[64];
    std::memset(value, 0x5A, sizeof(value));
    if (c.type == XML_FONT) {
      XmlFont font;
      // A font is checked on a real XmlFont, whose height of 3 must survive the failure.
      font.height = 3;
      EXPECT_FALSE(xml.GetValue(c.text, c.type, &font)) << c.text;
      EXPECT_EQ(font.height, 3);
      continue;
    }
    EXPECT_FALSE(xml.GetValue(c.text, c.type, value)) << c.text << " as " << c.type;
    for (unsigned char b : value) ASSERT_EQ(b, 0x5A);
  }
}

TEST(XmlAccessTest, BindingsLoadAndStoreExistingAttributesOnly) {
  CXMLAccess xml;
  ASSERT_TRUE(xml.LoadXml("<cfg><net port=\"2000\"/></cfg>"));
  uint32_t port = 0;
  std::string password = "keep";
  // A binding ties a variable to the named attribute of the node at the given path.
  ASSERT_TRUE(xml.Bind(XML_UINT32, &port, "port", "cfg/net"));
  uint32_t other = 0;
  // Binding the same attribute and path again is refused.
  EXPECT_FALSE(xml.Bind(XML_UINT32, &other, "port", "cfg/net"));
  ASSERT_TRUE(xml.Bind(XML_STRING, &password, "password", "cfg/net"));

  // true loads attributes into the bound variables; the missing password attribute leaves its
  // variable as it was.
  ASSERT_TRUE(xml.UpdateBindings(true));
  EXPECT_EQ(port, 2000u);  // the first binding stays in force
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(password, "keep");

  port = 3000;
  // false stores the variables back into the attributes that exist; no password attribute is
  // created.
  ASSERT_TRUE(xml.UpdateBindings(false));
  std::string text;
  xml.GetXml(text);
  EXPECT_EQ(text, "<cfg><net port=\"3000\"/></cfg>");
}

TEST(XmlAccessTest, FolderPaths) {
  CXMLAccess xml;
  os::SetProgramFolderForTesting("/opt/prog");
  EXPECT_EQ(xml.GetFolderPath(XML_FOLDER_PROGRAM), "/opt/prog");
  os::SetProgramFolderForTesting("");
  // An unknown folder id gives an empty path.
  EXPECT_EQ(xml.GetFolderPath(7), "");

  // Shell folders on drive C: of the machine folder, made on request.
  os::testing::TempMachineFolder machine_folder("xml_access_test");
  ASSERT_TRUE(machine_folder.ok());
  const std::string machine = machine_folder.path().string();
  // Drive C: is a subfolder named C of the machine folder, and the shell folders are mapped
  // beneath it.
  std::filesystem::create_directory(machine + "/C");
  std::string documents = xml.GetFolderPath(XML_FOLDER_DOCUMENTS);
  EXPECT_EQ(documents, machine + "/C/Users/User/Documents");
  // The Documents folder is created as well as named.
  EXPECT_TRUE(std::filesystem::is_directory(documents));
  EXPECT_EQ(xml.GetFolderPath(XML_FOLDER_SYSTEM), machine + "/C/Windows/System32");
  EXPECT_EQ(xml.GetFolderPath(XML_FOLDER_APP_DATA), machine + "/C/Users/User/AppData/Roaming");
  // Pointing the machine folder at a path without a C subfolder makes the System lookup empty.
  os::SetMachineFolder(machine + "/none");  // no drive C:
  EXPECT_EQ(xml.GetFolderPath(XML_FOLDER_SYSTEM), "");
}

TEST(XmlAccessTest, SaveAndLoadRoundTrip) {
  TempDir dir;
  std::string path = dir.path() + "/doc.xml";
  CXMLAccess xml;
  ASSERT_TRUE(xml.LoadXml("<calibration/>"));
  XmlNode osc = xml.AppendElement(xml.SelectSingleNode("calibration"), "osc");
  float k = 5;
  ASSERT_TRUE(xml.SetAttribute(osc, "kcal", XML_FLOAT, &k));
  // Save writes the whole document to the path; the separate object below reads it back with Load.
  ASSERT_TRUE(xml.Save(path));

  CXMLAccess back;
  ASSERT_TRUE(back.Load(path));
  float k_back = 0;
  ASSERT_TRUE(back.GetAttribute(back.SelectSingleNode("//osc"), "kcal", XML_FLOAT, &k_back));
  EXPECT_EQ(k_back, 5.0f);
  // A missing file fails to load.
  EXPECT_FALSE(back.Load(dir.path() + "/missing.xml"));
  // No temporary file is left behind.
  int files = 0;
  // Counting regular files catches any stray file left next to the target.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(XmlAccessTest, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  std::string path = dir.path() + "/doc.xml";
  {
    std::ofstream out(path);
    out << "<old/>";
  }
  CXMLAccess xml;
  // The 4096 x characters make the text far longer than the 1024-byte limit set below.
  ASSERT_TRUE(xml.LoadXml("<new>" + std::string(4096, 'x') + "</new>"));
  {
    fake::ScopedFileSizeLimit limit(1024);  // the disk fills up in the middle of the write
    EXPECT_FALSE(xml.Save(path));
  }
  // The old content survives the failed write unchanged, and the count below shows no extra file.
  EXPECT_EQ(ReadFile(path), "<old/>");
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  // A save into a folder that does not exist fails.
  EXPECT_FALSE(xml.Save(dir.path() + "/no/such/folder/doc.xml"));
  // Once the limit is lifted, the same document saves to the same path.
  EXPECT_TRUE(xml.Save(path));
}

}  // namespace
