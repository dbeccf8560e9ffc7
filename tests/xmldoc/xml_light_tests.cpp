// The light tree reader: its tolerant reading rules, the queries, and robustness on odd input.
#include <gtest/gtest.h>

#include <string>

#include "common/xml_light.h"

namespace {

using qor::XmlLightTree;

std::string attr(const XmlLightTree& t, const char* name) {
  std::string v;
  return t.getAttribute(name, v) ? v : std::string("<missing>");
}

std::string text(const XmlLightTree& t) {
  std::string v;
  return t.getText(v) ? v : std::string("<none>");
}

TEST(XmlLight, EntitiesStayAsWritten) {
  XmlLightTree t;
  ASSERT_TRUE(t.load("<A x='1'><B>t&amp;u</B></A>"));
  EXPECT_EQ(t.name(), "XML_DOC");
  ASSERT_TRUE(t.toChild("A"));
  EXPECT_EQ(attr(t, "x"), "1");
  ASSERT_TRUE(t.toChild("B"));
  EXPECT_EQ(text(t), "t&amp;u");
}

TEST(XmlLight, CDataIsTextUnchanged) {
  XmlLightTree t;
  ASSERT_TRUE(t.load("<A>x<![CDATA[<b> & \r\n</b>]]>y</A>"));
  ASSERT_TRUE(t.toChild("A"));
  EXPECT_EQ(text(t), "x<b> & \r\n</b>y") << "CDATA keeps its markup characters and line breaks";
}

TEST(XmlLight, CommentsAreEntriesNotText) {
  XmlLightTree t;
  ASSERT_TRUE(t.load("<A>one<!-- a <B> in a comment -->two<!---->three</A>"));
  ASSERT_TRUE(t.toChild("A"));
  EXPECT_EQ(text(t), "onetwothree");
  auto comments = t.comments();
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0], " a <B> in a comment ");
  EXPECT_EQ(comments[1], "");
  EXPECT_FALSE(t.toChild("B")) << "markup inside a comment is no element";
}

TEST(XmlLight, WaitAnswerWithDeclaration) {
  XmlLightTree t;
  ASSERT_TRUE(
      t.load("<?xml version='1.0' encoding=\"utf-8\"?>\r\n<RESPONSE returnValue='true' TASK='Y' UID='A123' "
             "LID='77'>\r\n\t<MESSAGE>認證失敗</MESSAGE>\r\n</RESPONSE>\r\n"));
  ASSERT_TRUE(t.toChild("xml")) << "the declaration is read like an element";
  EXPECT_EQ(attr(t, "encoding"), "utf-8");
  EXPECT_FALSE(t.toChild()) << "the declaration is closed at ?>";
  t.toTop();
  ASSERT_TRUE(t.toChild()) << "the first element child passes the declaration over";
  EXPECT_EQ(t.name(), "RESPONSE");
  EXPECT_EQ(attr(t, "returnValue"), "true");
  EXPECT_EQ(attr(t, "TASK"), "Y");
  EXPECT_EQ(attr(t, "LID"), "77");
  EXPECT_EQ(attr(t, "errCode"), "<missing>");
  EXPECT_EQ(text(t), "<none>") << "indentation made of line breaks and tabs is no text";
  ASSERT_TRUE(t.toChild("MESSAGE"));
  EXPECT_EQ(text(t), "認證失敗");
}

TEST(XmlLight, ReadingRules) {
  struct Case {
    const char* input;
    const char* path;  // children to walk, separated by '/'
    const char* attribute;
    const char* expected;  // attribute value, or the text when attribute is null
  } cases[] = {
      // Line breaks and tabs are dropped from texts and values, blanks stay.
      {"<A>a b\r\n\tc</A>", "A", nullptr, "a bc"},
      {"<A v='x\r\ny\tz'/>", "A", "v", "xyz"},
      // Inside a tag they separate like a blank.
      {"<A\r\n\tv='1'\r\n\tw=\"2\"/>", "A", "w", "2"},
      // End tags close the current element whatever their name.
      {"<A><B>b</X>after</Y>", "A", nullptr, "after"},
      {"</Z><A>a</A>", "A", nullptr, "a"},
      // A slash before ">" closes at once; the next element is a sibling.
      {"<A><B/><C>c</C></A>", "A/C", nullptr, "c"},
      {"<A><B x='1' /><C>c</C></A>", "A/C", nullptr, "c"},
      // Values hold any character but their quote, including the other quote, ">" and "/".
      {"<A v=\"it's > / ok\"/>", "A", "v", "it's > / ok"},
      {"<A v='say \"hi\"'/>", "A", "v", "say \"hi\""},
      // Unquoted and missing values are tolerated.
      {"<A v=1 w=2>t</A>", "A", "w", "2"},
      {"<A flag v='1'/>", "A", "flag", ""},
      {"<A flag v='1'/>", "A", "v", "1"},
      // The first of a repeated attribute wins.
      {"<A v='1' v='2'/>", "A", "v", "1"},
      // Text around children is joined.
      {"<A>x<B/>y<!--c-->z</A>", "A", nullptr, "xyz"},
      {"<A>x<B>b</B>y</A>", "A/B", nullptr, "b"},
      // DOCTYPE with an internal subset is passed over.
      {"<!DOCTYPE A [<!ENTITY e 'x>'>]><A>a</A>", "A", nullptr, "a"},
      // Text outside every element belongs to the top node.
      {"lead<A/>tail", "", nullptr, "leadtail"},
      // An element never closed still reads (a not-logged-in answer cut short).
      {"<RESPONSE returnValue='false'><MESSAGE errCode=\"100\">not logged in", "RESPONSE/MESSAGE", "errCode", "100"},
      // Names are compared exactly.
      {"<a>lower</a><A>upper</A>", "A", nullptr, "upper"},
  };
  for (const Case& c : cases) {
    XmlLightTree t;
    ASSERT_TRUE(t.load(c.input)) << c.input;
    std::string path = c.path;
    bool walked = true;
    for (size_t from = 0; from < path.size() && walked;) {
      size_t slash = path.find('/', from);
      if (slash == std::string::npos) slash = path.size();
      walked = t.toChild(path.substr(from, slash - from));
      from = slash + 1;
    }
    ASSERT_TRUE(walked) << "path " << c.path << " in " << c.input;
    EXPECT_EQ(c.attribute ? attr(t, c.attribute) : text(t), c.expected) << c.input;
  }
}

TEST(XmlLight, MissesLeaveTheCursor) {
  XmlLightTree t;
  ASSERT_TRUE(t.load("<A x='1'><B/><B k='2'/></A>"));
  ASSERT_TRUE(t.toChild("A"));
  EXPECT_FALSE(t.toChild("C"));
  EXPECT_EQ(t.name(), "A");
  std::string v = "untouched";
  EXPECT_FALSE(t.getAttribute("y", v));
  EXPECT_FALSE(t.getText(v));
  EXPECT_EQ(v, "untouched");
  ASSERT_TRUE(t.toChild("B"));
  EXPECT_FALSE(t.toChild());
  ASSERT_TRUE(t.toNext("B"));
  EXPECT_EQ(attr(t, "k"), "2");
  EXPECT_FALSE(t.toNext("B"));
  ASSERT_TRUE(t.toParent());
  ASSERT_TRUE(t.toParent());
  EXPECT_EQ(t.name(), "XML_DOC");
  EXPECT_FALSE(t.toParent());
}

TEST(XmlLight, LoadStartsOver) {
  XmlLightTree t;
  ASSERT_TRUE(t.load("<A>first</A>"));
  ASSERT_TRUE(t.toChild("A"));
  ASSERT_TRUE(t.load("<B>second</B>"));
  EXPECT_EQ(t.name(), "XML_DOC");
  EXPECT_FALSE(t.toChild("A"));
  ASSERT_TRUE(t.toChild("B"));
  EXPECT_EQ(text(t), "second");
  EXPECT_FALSE(t.load("")) << "nothing to read";
  EXPECT_FALSE(t.load("no markup at all"));
  EXPECT_EQ(t.size(), 1u);
}

TEST(XmlLight, NamesValuesAndTextsOfAnyLength) {
  std::string name(100000, 'N'), value(300000, 'v'), body(1000000, 't');
  XmlLightTree t;
  ASSERT_TRUE(t.load("<" + name + " " + name + "='" + value + "'>" + body + "</" + name + ">"));
  ASSERT_TRUE(t.toChild(name));
  EXPECT_EQ(attr(t, name.c_str()), value);
  EXPECT_EQ(text(t), body);
}

TEST(XmlLight, DeepNestingDoesNotExhaustTheStack) {
  const int depth = 300000;
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  s += "leaf";
  XmlLightTree t;
  ASSERT_TRUE(t.load(s));
  EXPECT_EQ(t.size(), static_cast<size_t>(depth) + 1);
  int steps = 0;
  while (t.toChild("a")) ++steps;
  EXPECT_EQ(steps, depth);
  EXPECT_EQ(text(t), "leaf");
}

TEST(XmlLight, TruncatedAndBrokenMarkupReadsWhatItCan) {
  const char* inputs[] = {
      "<",         "<A",        "<A x",          "<A x=",     "<A x='1",     "<A x='1'",     "<A/",         "<!--",
      "<!-- open", "<![CDATA[", "<![CDATA[open", "</",        "<?xml",       "<?xml v='1'?", "<!DOCTYPE [", "<>",
      "< A>",      "<A =''>",   "<A>\0<B>",      "<A \"q\">", "<A ==='x'/>", "<?",           "<A/x='1'>",   "<<<>>>",
  };
  for (const char* in : inputs) {
    XmlLightTree t;
    t.load(in);
    std::string v;
    while (t.toChild()) t.getText(v);
    SUCCEED() << in;
  }
  XmlLightTree t;
  t.load("<A x='1");
  ASSERT_TRUE(t.toChild("A"));
  EXPECT_EQ(attr(t, "x"), "1") << "an unterminated value runs to the end";
}

}  // namespace
