/*
 * Exercises the XPath subset over one fixed configuration document. It covers string results of
 * text() and attribute endings from several context nodes, the rejection of expressions outside
 * the subset with the output left as it was, leading-number integers, and a detached element that
 * serves as its own top.
 */
#include "platform/xpath/xpath.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

namespace xpath {
namespace {

// The first `item` has neither text nor `id`, so both `item` cases must skip it and give the
// second item. That item's first text child, "second", is taken and the CDATA after it is not.
constexpr char kConfig[] =
    "<Config>"
    "  <NetService><port>2000</port><pwd></pwd></NetService>"
    "  <ComService><name>COM3</name></ComService>"
    "  <Numbers><a>12abc</a><b>-7</b><c></c><d>x1</d><e>+42</e></Numbers>"
    "  <List><item/><item id=\"b\">second<![CDATA[x]]></item><item id=\"c\">third</item></List>"
    "</Config>";

class XPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_.Parse(kConfig);
    ASSERT_FALSE(doc_.Error());
  }
  TiXmlDocument doc_;
};

TEST_F(XPathTest, StringsOfTextAndAttributes) {
  struct Case {
    const char* expression;
    bool found;
    const char* text;
  } cases[] = {
      {"/Config/ComService/name/text()", true, "COM3"},
      {"/Config/NetService/port/text()", true, "2000"},
      {"/Config/NetService/pwd/text()", false, ""},  // empty element: no text node
      {"/Config/Missing/name/text()", false, ""},    // empty node-set
      {"/Other/ComService/name/text()", false, ""},  // wrong top element
      {"/Config/List/item/text()", true, "second"},  // first match in document order
      {"/Config/List/item/@id", true, "b"},
      {"/Config/List/item/@none", false, ""},
  };
  // From the document, from its root element and from a deep node: absolute all the same.
  const TiXmlNode* contexts[] = {&doc_, doc_.RootElement(), doc_.RootElement()->FirstChildElement("List")};
  // Evaluation climbs to the top of the tree first, so all three contexts must give identical
  // results.
  for (const TiXmlNode* context : contexts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expression);
      Result r = Evaluate(context, c.expression);
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.found, c.found);
      EXPECT_EQ(r.text, c.text);
    }
  }
}

TEST_F(XPathTest, ExpressionsOutsideTheSubsetAreErrors) {
  // "/" is too short. The trailing space makes the last step differ from "text()". "[1]", "*",
  // ".." and "count(" fail the name-character rules.
  const char* bad[] = {"",
                       "/",
                       "Config/ComService/name/text()",
                       "//name/text()",
                       "/Config/ComService/name",
                       "/Config/ComService/name/text",
                       "/Config/*/name/text()",
                       "/Config/ComService[1]/name/text()",
                       "/Config/../Config/ComService/name/text()",
                       "/Config/ComService/name/text()/x",
                       "/Config/@",
                       "/Config/ComService/name/text() ",
                       "count(/Config)"};
  for (const char* expression : bad) {
    SCOPED_TRACE(expression);
    // Preset so the test shows that a refused expression leaves `*out` unwritten.
    std::string out = "kept";
    EXPECT_FALSE(EvaluateString(&doc_, expression, &out));
    EXPECT_EQ(out, "kept");
  }
  std::string out;
  EXPECT_FALSE(EvaluateString(nullptr, "/Config/ComService/name/text()", &out));
}

TEST_F(XPathTest, IntegersTakeTheLeadingNumber) {
  struct Case {
    const char* expression;
    bool ok;
    bool found;
    int64_t value;
  } cases[] = {
      {"/Config/NetService/port/text()", true, true, 2000},
      {"/Config/Numbers/a/text()", true, true, 12},
      {"/Config/Numbers/b/text()", true, true, -7},
      {"/Config/Numbers/c/text()", true, false, 0},  // empty text
      {"/Config/Numbers/d/text()", true, true, 0},   // no leading number
      {"/Config/Numbers/e/text()", true, true, 42},
      {"/Config/Numbers/z/text()", true, false, 0},  // missing element
      {"/Config//a/text()", false, false, 99},       // outside the subset: untouched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    // Both outputs are preset to values the call must overwrite. For the expression outside the
    // subset, 99 must survive.
    int64_t value = 99;
    bool found = !c.found;
    EXPECT_EQ(c.ok, EvaluateInteger(&doc_, c.expression, &value, &found));
    EXPECT_EQ(c.value, value);
    if (c.ok) {
      EXPECT_EQ(c.found, found);
    }
  }
}

// With no parent, the element is its own top and must itself carry the first step's name.
TEST(XPathStandaloneTest, ElementOutsideADocumentIsItsOwnTop) {
  TiXmlElement config("Config");
  TiXmlElement name("name");
  name.InsertEndChild(TiXmlText("COM4"));
  config.InsertEndChild(name);
  std::string out;
  ASSERT_TRUE(EvaluateString(&config, "/Config/name/text()", &out));
  EXPECT_EQ(out, "COM4");
}

}  // namespace
}  // namespace xpath
