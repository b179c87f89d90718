#include "communication/store/directory_document.h"

#include <gtest/gtest.h>

#include <string>

namespace comm {
namespace {

std::string Text(DirectoryDocument& doc) {
  std::string text;
  EXPECT_TRUE(doc.GetText(text));
  // The wrapper decides whether an empty element is written "<a/>" or "<a />".
  for (size_t at; (at = text.find(" />")) != std::string::npos;) text.erase(at, 1);
  return text;
}

TEST(DirectoryDocumentTest, ScannedEntriesAreUpperCasedWithFileFacts) {
  DirectoryDocument doc;
  XmlNode project = doc.AppendScannedDirectory(doc.root(), "can2013");
  DirectoryDocument::FileFacts facts{1200, 130280000000000000};
  doc.AppendScannedFile(project, "can0.frame", &facts);
  doc.AppendScannedFile(project, "wave0.bin@disk0", nullptr);
  EXPECT_EQ(Text(doc),
            "<Directory><Directory Name=\"CAN2013\">"
            "<File FileSize=\"1200\" LastWriteTime=\"130280000000000000\" Name=\"CAN0.FRAME\"/>"
            "<File Name=\"WAVE0.BIN@DISK0\"/></Directory></Directory>");
}

TEST(DirectoryDocumentTest, CreatedDirectoryRunsAndStopsThePreviousOne) {
  DirectoryDocument doc;
  doc.AppendScannedDirectory(doc.root(), "old");
  std::array<bool, 8> enables{true, false, true, false, false, false, false, false};
  doc.AddCreatedDirectory("New", &enables);
  EXPECT_EQ(Text(doc),
            "<Directory><Directory Name=\"OLD\" Running=\"0\"/>"
            "<Directory Name=\"New\" Running=\"1\" ValidChannel=\"0,2,\"/></Directory>");
  EXPECT_TRUE(doc.IsRunning("NEW"));
  EXPECT_FALSE(doc.IsRunning("OLD"));
  EXPECT_FALSE(doc.IsRunning("missing"));

  doc.ClearRunning();
  EXPECT_FALSE(doc.IsRunning("New"));
}

TEST(DirectoryDocumentTest, FindAndRemoveCompareTheNameExactlyAndLiterally) {
  DirectoryDocument doc;
  XmlNode project = doc.AppendScannedDirectory(doc.root(), "p");
  doc.AppendScannedDirectory(project, "sub");
  // A name that would change the meaning of an XPath text is only a name here.
  const std::string hostile = "x\"] | //*[@Name=\"P";
  doc.AddCreatedDirectory(hostile, nullptr);

  EXPECT_TRUE(doc.FindDirectory("SUB"));  // nested elements are found as well
  EXPECT_FALSE(doc.FindDirectory("sub"));
  EXPECT_FALSE(doc.RemoveDirectory("p"));
  EXPECT_TRUE(doc.RemoveDirectory(hostile));
  EXPECT_TRUE(doc.FindDirectory("P"));
  EXPECT_TRUE(doc.RemoveDirectory("P"));
  EXPECT_EQ(Text(doc), "<Directory/>");
}

TEST(DirectoryDocumentTest, IsRunningSkipsElementsWithoutTheAttribute) {
  DirectoryDocument doc;
  ASSERT_TRUE(doc.LoadText("<Directory><Directory Name=\"A\"/><Directory Name=\"a\" Running=\"1x\"/></Directory>"));
  EXPECT_TRUE(doc.IsRunning("A"));
  EXPECT_FALSE(doc.LoadText("<Directory"));
  EXPECT_EQ(Text(doc), "<Directory/>");
}

TEST(DirectoryDocumentTest, ValidChannelListsEnabledChannelsInOrder) {
  std::array<bool, 8> enables{true, true, false, false, false, false, false, true};
  EXPECT_EQ(DirectoryDocument::ValidChannelText(enables), "0,1,7,");
  EXPECT_EQ(DirectoryDocument::ValidChannelText({}), "");
}

}  // namespace
}  // namespace comm
