// The well-formedness check of request texts and the relay's exchange-file format, the two pieces the
// request client and the relay share.
#include <gtest/gtest.h>

#include <string>

#include "platform/relay_file.h"
#include "platform/xml_check.h"

namespace qor {
namespace {

TEST(XmlCheck, JudgesTheShapeOfADocument) {
  struct Case {
    std::string text;
    bool wellFormed;
  };
  const Case cases[] = {
      {"<A/>", true},
      {" \r\n<A/>\n<!-- end --><?pi x?>\n", true},
      {"<?xml version='1.0' encoding='UTF-8' standalone='yes'?><A/>", true},
      {"<?xml version='1.0' standalone='no'?><A/>", true},
      {"<?xml encoding='UTF-8'?><A/>", false},
      {"<?xml version='2'?><A/>", false},
      {"<?xml version='1.0' standalone='maybe'?><A/>", false},
      {"<?xml version='1.0' standalone='yes' encoding='UTF-8'?><A/>", false},
      {" <?xml version='1.0'?><A/>", false},
      {"<A><?XML x?></A>", false},
      {"<A><?xml-stylesheet href='a'?></A>", true},
      {"", false},
      {"   ", false},
      {"<!-- only a comment -->", false},
      {"<A>", false},
      {"<A></A >", true},
      {"<A></ A>", false},
      {"<A><B></A></B>", false},
      {"<A x='1'y='2'/>", false},
      {"<A x = \"1\" />", true},
      {"<A 1x='1'/>", false},
      {"<1A/>", false},
      {"<A><!----></A>", true},
      {"<A><!---></A>", false},
      {"<A><!-- x ---></A>", false},
      {"<A><![CDATA[]]]]><![CDATA[>]]></A>", true},
      {"<A><![CDATA[ open </A>", false},
      {"<A>&#x10FFFF;&#9;&#65;</A>", true},
      {"<A>&#x110000;</A>", false},
      {"<A>&#xD800;</A>", false},
      {"<A>&#;</A>", false},
      {"<A>&#x;</A>", false},
      {"<A>&amp</A>", false},
      {"<A>& b</A>", false},
      {"<!DOCTYPE A SYSTEM 'a.dtd'><A>&outside;</A>", true},
      {"<!DOCTYPE A PUBLIC '-//x' 'a.dtd' [<!ENTITY in \"x>y\">]><A>&in;&other;</A>", true},
      {"<!DOCTYPE A [<!ENTITY % p 'x'> <!ELEMENT A ANY> <!-- ] --> <?pi ]?>]><A/>", true},
      {"<!DOCTYPE A [<!ENTITY % p 'x'>]><A>&p;</A>", false},
      {"<!DOCTYPE A [<!ENTITY e 'x'>]><!DOCTYPE A><A/>", false},
      {"<A/><!DOCTYPE A>", false},
      {"<A>\xC3\xA9\xE5\x88\x97\xF0\x9F\x98\x80</A>", true},
      {"<A>\xC0\xAF</A>", false},
      {"<A>\xED\xA0\x80</A>", false},
      {"<A>\xE5\x88</A>", false},
      {"<A>\x7F\xC2\x80</A>", true},
      {"<A>\x0C</A>", false},
      {std::string("<A>\0</A>", 8), false},
      {"<列印 屬性='值'/>", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isWellFormedXml(c.text), c.wellFormed) << testing::PrintToString(c.text);
}

TEST(XmlCheck, DeepAndWideDocumentsCostNoStackAndNoQuadraticTime) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<A>";
  for (int i = 0; i < 200000; ++i) deep += "</A>";
  EXPECT_TRUE(isWellFormedXml(deep));
  EXPECT_FALSE(isWellFormedXml(deep.substr(0, deep.size() - 4)));

  std::string wide = "<A";
  for (int i = 0; i < 100000; ++i) wide += " a" + std::to_string(i) + "='1'";
  EXPECT_TRUE(isWellFormedXml(wide + "/>"));
  EXPECT_FALSE(isWellFormedXml(wide + " a77777='2'/>")) << "a repeat far down a long list";
}

TEST(RelayFile, ImageAndTextAreEachOthersInverse) {
  EXPECT_EQ(relay_file::image("<A>列印</A>"), std::string("\xEF\xBB\xBF<A>列印</A>\0", 17));
  for (const std::string text : {"", "<A/>", "\xEF\xBB\xBF<A/>", "列印"})
    EXPECT_EQ(relay_file::text(relay_file::image(text)), text) << "only the file's own mark is dropped";
  EXPECT_EQ(relay_file::text(std::string("\xEF\xBB\xBF<A/>\0rest", 12)), "<A/>");
  EXPECT_EQ(relay_file::text("\xEF\xBF\xBE<A/>"), "<A/>") << "a mark written the other way round";
  EXPECT_EQ(relay_file::text("<A/>"), "<A/>") << "a file without a mark";
  EXPECT_EQ(relay_file::text(std::string("\0\xEF\xBB\xBF", 4)), "");
}

}  // namespace
}  // namespace qor
