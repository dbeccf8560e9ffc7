// The document wrapper: statuses, cursor rules, last-error texts, building and reading documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "common/xmldoc.h"
#include "support/temp_dir.h"

namespace {

using qor::XmlDoc;
namespace hr = qor::hr;

// These helpers read the cursor's name, text or markup and record a non-fatal failure when the
// call does not return S_OK, so tests can compare the strings directly.
std::string nameOf(XmlDoc& d) {
  std::string n;
  EXPECT_EQ(d.getNodeName(n), hr::S_OK);
  return n;
}

std::string textOf(XmlDoc& d) {
  std::string t;
  EXPECT_EQ(d.getText(t), hr::S_OK);
  return t;
}

std::string xmlOf(XmlDoc& d) {
  std::string x;
  EXPECT_EQ(d.getXml(x), hr::S_OK);
  return x;
}

// S_FALSE must count as success and E_HANDLE as failure; later tests use S_FALSE to mean "not
// found" without it being an error.
TEST(XmlDoc, StatusValuesAreTheWindowsOnes) {
  EXPECT_EQ(static_cast<uint32_t>(hr::E_HANDLE), 0x80070006u);
  EXPECT_EQ(static_cast<uint32_t>(hr::E_UNEXPECTED), 0x8000FFFFu);
  EXPECT_EQ(static_cast<uint32_t>(hr::E_FAIL), 0x80004005u);
  EXPECT_EQ(static_cast<uint32_t>(hr::E_POINTER), 0x80004003u);
  EXPECT_TRUE(qor::failed(hr::E_HANDLE));
  EXPECT_TRUE(qor::succeeded(hr::S_FALSE));
}

// With no cursor after loadXML, getAttribute and getNodeName act on the root element, while
// getText refuses with E_HANDLE and records its error text.
TEST(XmlDoc, RootAttributeWithoutCursor) {
  XmlDoc d;
  ASSERT_EQ(d.loadXML("<?xml version='1.0' encoding='utf-8'?><RESPONSE hresult='S_OK' xml:lang='zh'/>"), hr::S_OK);
  std::string v;
  EXPECT_EQ(d.getAttribute("hresult", v), hr::S_OK);
  EXPECT_EQ(v, "S_OK");
  EXPECT_EQ(d.getAttribute("lang", v), hr::S_OK) << "attributes are matched by their base name";
  EXPECT_EQ(v, "zh");
  // Setting v first shows that a miss overwrites the output with an empty string instead of
  // leaving it unchanged.
  v = "stale";
  EXPECT_EQ(d.getAttribute("missing", v), hr::S_OK) << "a missing attribute is an empty text, not a failure";
  EXPECT_EQ(v, "");
  EXPECT_EQ(nameOf(d), "RESPONSE");
  EXPECT_EQ(d.getText(v), hr::E_HANDLE) << "loadXML leaves no cursor";
  EXPECT_EQ(d.lastError(), "Error getText");
}

// The same miss returns E_HANDLE before any cursor exists and S_FALSE once one does.
TEST(XmlDoc, ToChildMissRules) {
  XmlDoc d;
  ASSERT_EQ(d.loadXML("<RESPONSE><ITEM/></RESPONSE>"), hr::S_OK);
  EXPECT_EQ(d.toChild("ERROR"), hr::E_HANDLE) << "no cursor and no match";
  EXPECT_EQ(d.lastError(), "Error toChild");
  ASSERT_EQ(d.toChild("ITEM"), hr::S_OK) << "without a cursor the search starts at the root";
  EXPECT_EQ(d.toChild("ERROR"), hr::S_FALSE) << "with a cursor a miss is 'not found'";
  EXPECT_EQ(nameOf(d), "ITEM") << "the cursor stays";
}

TEST(XmlDoc, XPathNavigation) {
  XmlDoc d;
  ASSERT_EQ(d.loadXML("<RESPONSE returnValue='true'><GET_FILESERVERURL>"
                      "<I EMP_NO='A1' PAPYRA_URL='http://a/'/><I EMP_NO='B2' PAPYRA_URL='http://b/'/>"
                      "<X/><I EMP_NO='C3'/></GET_FILESERVERURL><MESSAGE>m</MESSAGE></RESPONSE>"),
            hr::S_OK);
  std::string v;
  // The predicate picks the second I, so the cursor skips A1 and lands on B2.
  ASSERT_EQ(d.toChild("/RESPONSE/GET_FILESERVERURL/I[@EMP_NO=\"B2\"]"), hr::S_OK);
  d.getAttribute("PAPYRA_URL", v);
  EXPECT_EQ(v, "http://b/");
  // Absolute paths and "//" search the whole document from any cursor.
  ASSERT_EQ(d.toChild("//MESSAGE"), hr::S_OK);
  EXPECT_EQ(textOf(d), "m");
  ASSERT_EQ(d.toChild("/RESPONSE/GET_FILESERVERURL/I"), hr::S_OK) << "the first match in document order";
  d.getAttribute("EMP_NO", v);
  EXPECT_EQ(v, "A1");
  // toNext with a name moves to the next following sibling with that name: from A1 to B2, then
  // over X to C3, and then S_FALSE without moving.
  ASSERT_EQ(d.toNext("I"), hr::S_OK);
  d.getAttribute("EMP_NO", v);
  EXPECT_EQ(v, "B2");
  ASSERT_EQ(d.toNext("I"), hr::S_OK) << "toNext passes over siblings of other names";
  d.getAttribute("EMP_NO", v);
  EXPECT_EQ(v, "C3");
  EXPECT_EQ(d.toNext("I"), hr::S_FALSE);
  d.getAttribute("EMP_NO", v);
  EXPECT_EQ(v, "C3") << "the cursor stays at the last one";
  ASSERT_EQ(d.toParent(), hr::S_OK);
  EXPECT_EQ(nameOf(d), "GET_FILESERVERURL");
  ASSERT_EQ(d.toChild("I[2]"), hr::S_OK) << "relative paths start at the cursor";
  d.getAttribute("EMP_NO", v);
  EXPECT_EQ(v, "B2");
  ASSERT_EQ(d.toChild("@EMP_NO"), hr::S_OK) << "an attribute can be the cursor, as the DOM allows";
  EXPECT_EQ(nameOf(d), "EMP_NO");
  EXPECT_EQ(textOf(d), "B2");
  EXPECT_EQ(xmlOf(d), "EMP_NO=\"B2\"");
  ASSERT_EQ(d.toParent(), hr::S_OK);
  EXPECT_EQ(nameOf(d), "I");
}

// toNext() without an argument uses the cursor's own name, so the loop skips Other and collects
// both SignedInfo texts.
TEST(XmlDoc, SigningToolToNextFollowsTheCursorsName) {
  XmlDoc d;
  ASSERT_EQ(d.loadXML("<ROOT><SignedInfo>1</SignedInfo><Other/><SignedInfo>2</SignedInfo></ROOT>"), hr::S_OK);
  ASSERT_EQ(d.toChild("SignedInfo"), hr::S_OK);
  std::string seen = textOf(d);
  while (d.toNext() == hr::S_OK) seen += textOf(d);
  EXPECT_EQ(seen, "12");
  EXPECT_EQ(nameOf(d), "SignedInfo");
}

// The root element's parent is the document node, named "#document"; asking for its parent returns
// S_FALSE and leaves the cursor there.
TEST(XmlDoc, ToParentAtTheTop) {
  XmlDoc d;
  ASSERT_EQ(d.loadXML("<A/>"), hr::S_OK);
  ASSERT_EQ(d.toChild("/A"), hr::S_OK);
  ASSERT_EQ(d.toParent(), hr::S_OK);
  EXPECT_EQ(nameOf(d), "#document");
  EXPECT_EQ(d.toParent(), hr::S_FALSE);
  EXPECT_EQ(nameOf(d), "#document");
}

// getText joins text and CDATA in document order across nested elements, leaves out comments and
// processing instructions, and resolves entity and character references.
TEST(XmlDoc, TextIsTheConcatenationOfTheSubtree) {
  XmlDoc d;
  ASSERT_EQ(d.loadXML("<A>a<B>b<!--not text--><C>c</C></B><![CDATA[<d>]]>&amp;&#x4E2D;<?pi x?></A>"), hr::S_OK);
  ASSERT_EQ(d.toChild("/A"), hr::S_OK);
  EXPECT_EQ(textOf(d), "abc<d>&中");
  // text() selects the text node itself, which is named "#text".
  ASSERT_EQ(d.toChild("B/C/text()"), hr::S_OK);
  EXPECT_EQ(nameOf(d), "#text");
  EXPECT_EQ(textOf(d), "c");
}

// Every bad text must return E_FAIL, record "Error loadXML" and keep the document loaded before
// it. Every good text must load, and its root's markup must load again.
TEST(XmlDoc, NotWellFormedTextsFail) {
  // The bad texts cover empty and blank input, unclosed or mismatched tags, two roots, trailing
  // text, duplicate attributes (also after ten others), unquoted values, undefined or bare
  // entities, control characters, unterminated comments and CDATA, "--" inside a comment, "<" in a
  // value, and character references that are zero, a surrogate, above U+10FFFF or without digits.
  const char* bad[] = {
      "",
      "   ",
      "plain text",
      "<A>",
      "<A></B>",
      "<A/><B/>",
      "<A/>trailing",
      "<A x='1' x='2'/>",
      "<A a='' b='' c='' d='' e='' f='' g='' h='' i='' j='' e=''/>",
      "<A x=1/>",
      "<A>&unknown;</A>",
      "<A>AT&T</A>",
      "<A x='&'/>",
      "<A>\x01</A>",
      "<A><!-- open</A>",
      "<A><![CDATA[open</A>",
      "<A><!-- a -- b --></A>",
      "<A x='a<b'/>",
      "<A x='&bad;'/>",
      "<A>&#0;</A>",
      "<A>&#xD800;</A>",
      "<A>&#x110000;</A>",
      "<A>&#;</A>",
      // What could not be written back: a control character brought in by a reference where the
      // document's DTD turns the reference check off, and bytes that are not UTF-8.
      "<!DOCTYPE A><A x='&#27;'/>",
      "<!DOCTYPE A [<!ENTITY e '\x1b'>]><A/>",
      "<!DOCTYPE A [<!ENTITY e 'x'>]><A>&#1;</A>",
      "<A x='\xC3('/>",
      "<A>\xFF</A>",
      "<A\xE9/>",
  };
  for (const char* text : bad) {
    XmlDoc d;
    // Loading KEEP first gives a document that the failed load must leave in place.
    ASSERT_EQ(d.loadXML("<KEEP/>"), hr::S_OK);
    EXPECT_EQ(d.loadXML(text), hr::E_FAIL) << "accepted: " << text;
    EXPECT_EQ(d.lastError(), "Error loadXML") << text;
    EXPECT_EQ(nameOf(d), "KEEP") << "a failed load keeps the previous document: " << text;
  }
  // The good texts include a UTF-8 byte-order mark, a declaration with CRLF line endings, an
  // internal entity, ">" and quotes inside values, markup-like text in comments and PIs, and a
  // long zero-padded decimal reference.
  const char* good[] = {
      "<A/>",
      "\xEF\xBB\xBF<A/>",
      "<?xml version='1.0'?>\r\n<!-- c --><A>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;</A>\r\n",
      "<!DOCTYPE A [<!ENTITY e 'x'>]><A>&e;</A>",
      "<A b='1' c=\"2\">\t<![CDATA[&raw<]]></A>",
      "<A b='>&gt;' c=\"'\"><!-- <B x='&'> --><?pi <&?></A>",
      "<A>&#0000000000065;&#x1F600;&#9;</A>",
  };
  for (const char* text : good) {
    XmlDoc d;
    EXPECT_EQ(d.loadXML(text), hr::S_OK) << "refused: " << text;
    // What the wrapper accepts, it writes out as a text it accepts again.
    std::string xml;
    ASSERT_EQ(d.toChild("/*"), hr::S_OK) << text;
    ASSERT_EQ(d.getXml(xml), hr::S_OK) << text;
    XmlDoc again;
    EXPECT_EQ(again.loadXML(xml), hr::S_OK) << text << " came back out as " << xml;
  }
}

// The built markup is compared exactly. Attribute values escape & and ", text escapes <, and LAYER
// keeps its first position even after it is replaced.
TEST(XmlDoc, BuildingADocument) {
  XmlDoc d;
  ASSERT_EQ(d.loadXML("<FOLDER_ROOT/>"), hr::S_OK);
  ASSERT_EQ(d.toChild("/FOLDER_ROOT"), hr::S_OK);
  EXPECT_EQ(d.setAttribute("PATH", "C:\\a&b"), hr::S_OK);
  EXPECT_EQ(d.setAttribute("LAYER", "2"), hr::S_OK);
  EXPECT_EQ(d.setAttribute("LAYER", "3"), hr::S_OK) << "setting again replaces";
  ASSERT_EQ(d.addChild("FILE"), hr::S_OK);
  EXPECT_EQ(nameOf(d), "FILE") << "the new element becomes the cursor";
  EXPECT_EQ(d.setAttribute("NAME", "x \"1\".txt"), hr::S_OK);
  EXPECT_EQ(d.setText("old"), hr::S_OK);
  EXPECT_EQ(d.setText("a<b"), hr::S_OK) << "setText replaces what was there";
  ASSERT_EQ(d.toParent(), hr::S_OK);
  ASSERT_EQ(d.addChild("DATA"), hr::S_OK);
  // setCData appends a new section each time. A value containing "]]>" is written as separate
  // sections, "]]" and ">", so that no section holds its own terminator.
  EXPECT_EQ(d.setCData("<raw>"), hr::S_OK);
  EXPECT_EQ(d.setCData("]]>"), hr::S_OK);
  ASSERT_EQ(d.toChild("/FOLDER_ROOT"), hr::S_OK);
  std::string xml = xmlOf(d);
  EXPECT_EQ(xml,
            "<FOLDER_ROOT PATH=\"C:\\a&amp;b\" LAYER=\"3\"><FILE NAME=\"x &quot;1&quot;.txt\">a&lt;b</FILE>"
            "<DATA><![CDATA[<raw>]]><![CDATA[]]]]><![CDATA[>]]></DATA></FOLDER_ROOT>");
  XmlDoc back;
  ASSERT_EQ(back.loadXML(xml), hr::S_OK) << "what is built reads back";
  ASSERT_EQ(back.toChild("//DATA"), hr::S_OK);
  // When read back, the split sections join into the original two values.
  EXPECT_EQ(textOf(back), "<raw>]]>");
  ASSERT_EQ(back.toChild("//FILE/text()"), hr::S_OK);
  // getXml on a text node gives its escaped form.
  EXPECT_EQ(xmlOf(back), "a&lt;b");
}

// An invalid element name, or an element or attribute on a text node, returns S_FALSE. An invalid
// attribute name, or CDATA on a text node, returns E_FAIL with an error text.
TEST(XmlDoc, BuildingRefusals) {
  XmlDoc d;
  ASSERT_EQ(d.loadXML("<A>text</A>"), hr::S_OK);
  ASSERT_EQ(d.toChild("/A"), hr::S_OK);
  EXPECT_EQ(d.addChild("bad name"), hr::S_FALSE);
  EXPECT_EQ(d.addChild(""), hr::S_FALSE);
  EXPECT_EQ(nameOf(d), "A") << "a refused child leaves the cursor";
  EXPECT_EQ(d.setAttribute("1bad", "v"), hr::E_FAIL);
  EXPECT_EQ(d.lastError(), "Error getAttribute");
  ASSERT_EQ(d.toChild("text()"), hr::S_OK);
  EXPECT_EQ(d.setAttribute("x", "1"), hr::S_FALSE) << "a text node takes no attributes";
  EXPECT_EQ(d.addChild("B"), hr::S_FALSE);
  EXPECT_EQ(d.setCData("c"), hr::E_FAIL);
  EXPECT_EQ(d.lastError(), "Error setCData");
  ASSERT_EQ(d.toParent(), hr::S_OK);
  // The first toParent goes from the text node to A, the second to the document node, where a
  // second root element is refused.
  ASSERT_EQ(d.toParent(), hr::S_OK);
  EXPECT_EQ(d.addChild("SECOND"), hr::S_FALSE) << "a document holds one element";
}

// A malformed XPath returns E_FAIL, and lastError holds the engine's own message instead of the
// generic text. An expression that gives a number also fails, and nameOf still gives A afterwards.
TEST(XmlDoc, BadXPathGivesTheEnginesDescription) {
  XmlDoc d;
  ASSERT_EQ(d.loadXML("<A/>"), hr::S_OK);
  EXPECT_EQ(d.toChild("/A[@"), hr::E_FAIL);
  EXPECT_FALSE(d.lastError().empty());
  EXPECT_NE(d.lastError(), "Error toChild");
  EXPECT_EQ(d.toChild("1+1"), hr::E_FAIL) << "an expression that is no node set";
  EXPECT_EQ(nameOf(d), "A");
}

// pugixml's allocation hooks, failing on demand: the engine then throws from inside an operation.
bool gFailAllocations = false;
// While the flag is set, every allocation through this hook returns null; otherwise it passes the
// request to malloc.
void* failingAllocate(size_t size) {
  return gFailAllocations ? nullptr : std::malloc(size);
}

TEST(XmlDoc, ExceptionInsideAnOperationIsAFailureWithItsUnknownText) {
  XmlDoc d;
  ASSERT_EQ(d.loadXML("<A><B/></A>"), hr::S_OK);
  // The hooks are swapped in only around the one call. The flag is cleared before the default
  // functions come back, so the assertions and later tests allocate normally.
  pugi::set_memory_management_functions(failingAllocate, std::free);
  gFailAllocations = true;
  qor::HResult status = d.toChild("//B");
  gFailAllocations = false;
  pugi::set_memory_management_functions(std::malloc, std::free);
  EXPECT_TRUE(qor::failed(status)) << "an exception never passes for success";
  EXPECT_EQ(d.lastError(), "Unknown error toChild");
  EXPECT_EQ(d.toChild("//B"), hr::S_OK) << "the wrapper stays usable";
}

// Operations that need a cursor, and the text each leaves when there is none.
struct CursorOp {
  // The label printed when an expectation fails.
  const char* name;
  std::function<qor::HResult(XmlDoc&)> call;
  // The lastError text expected after the call returns E_HANDLE.
  const char* error;
};

// The static string gives getText and getXml an output that outlives the lambdas, which capture
// nothing.
std::vector<CursorOp> cursorOps() {
  static std::string out;
  return {
      {"toNext", [](XmlDoc& d) { return d.toNext("A"); }, "Error toNext"},
      {"toNext()", [](XmlDoc& d) { return d.toNext(); }, "Error toNext"},
      {"toParent", [](XmlDoc& d) { return d.toParent(); }, "Error toParent"},
      {"getText", [](XmlDoc& d) { return d.getText(out); }, "Error getText"},
      {"getXml", [](XmlDoc& d) { return d.getXml(out); }, "Error getXml"},
      {"setText", [](XmlDoc& d) { return d.setText("t"); }, "Error setText"},
      {"setCData", [](XmlDoc& d) { return d.setCData("t"); }, "Error setCData"},
      {"setAttribute", [](XmlDoc& d) { return d.setAttribute("a", "v"); }, "Error getAttribute"},
      {"addChild", [](XmlDoc& d) { return d.addChild("A"); }, "Unknown error getAttribute"},
  };
}

// loadXML leaves no cursor, so each listed operation must return E_HANDLE with its listed text. A
// wrapper with nothing loaded also refuses the reads that would otherwise use the root.
TEST(XmlDoc, CursorOperationsWithoutCursor) {
  for (const CursorOp& op : cursorOps()) {
    XmlDoc d;
    ASSERT_EQ(d.loadXML("<A/>"), hr::S_OK);
    EXPECT_EQ(op.call(d), hr::E_HANDLE) << op.name;
    EXPECT_EQ(d.lastError(), op.error) << op.name;
  }
  XmlDoc empty;
  std::string s;
  EXPECT_EQ(empty.getAttribute("a", s), hr::E_HANDLE) << "no cursor and no root";
  EXPECT_EQ(empty.getNodeName(s), hr::E_HANDLE);
  EXPECT_EQ(empty.lastError(), "Error getText");
  EXPECT_EQ(empty.toChild("A"), hr::E_HANDLE);
}

// A wrapper built with DeferCreate is not ready until create(). Until then every operation, loads
// and saves included, returns E_HANDLE with its own error text.
TEST(XmlDoc, NotReadyAnswersTheCreationResult) {
  std::string s;
  pugi::xml_document* doc = nullptr;
  std::vector<CursorOp> ops = cursorOps();
  ops.push_back({"load", [](XmlDoc& d) { return d.load("/nonexistent.xml"); }, "Error load"});
  ops.push_back({"loadXML", [](XmlDoc& d) { return d.loadXML("<A/>"); }, "Error loadXML"});
  ops.push_back({"save", [](XmlDoc& d) { return d.save("/nonexistent/x.xml"); }, "Error save"});
  ops.push_back({"toChild", [](XmlDoc& d) { return d.toChild("A"); }, "Error toChild"});
  ops.push_back({"getAttribute", [&](XmlDoc& d) { return d.getAttribute("a", s); }, "Error getAttribute"});
  ops.push_back({"getNodeName", [&](XmlDoc& d) { return d.getNodeName(s); }, "Error getText"});
  ops.push_back({"getDocument", [&](XmlDoc& d) { return d.getDocument(doc); }, "Error getXml"});
  for (const CursorOp& op : ops) {
    // Each round uses a fresh wrapper, so an error text left by an earlier call cannot satisfy the
    // expectation.
    XmlDoc d{XmlDoc::DeferCreate{}};
    EXPECT_FALSE(d.ready());
    EXPECT_EQ(op.call(d), hr::E_HANDLE) << op.name;
    EXPECT_EQ(d.lastError(), op.error) << op.name;
  }
  XmlDoc d{XmlDoc::DeferCreate{}};
  ASSERT_EQ(d.create(), hr::S_OK);
  EXPECT_TRUE(d.ready());
  ASSERT_EQ(d.getDocument(doc), hr::S_OK);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(d.loadXML("<A/>"), hr::S_OK);
  // The pointer from getDocument shows a document loaded after it was taken.
  EXPECT_EQ(doc->document_element().name(), std::string("A")) << "getDocument gives the live document";
}

// save with nothing loaded returns E_HANDLE. Saving into a missing directory, and loading a
// malformed or absent file, return E_FAIL with their error texts.
TEST(XmlDoc, SaveAndLoadFiles) {
  qor::test::TempDir dir;
  XmlDoc d;
  EXPECT_EQ(d.save(dir.file("empty.xml")), hr::E_HANDLE) << "nothing loaded: nothing to save is no success";
  EXPECT_EQ(d.lastError(), "Error save");
  ASSERT_EQ(d.loadXML("<LIST><PRINTER Default='true'><NAME>印表機 &amp; 1</NAME></PRINTER></LIST>"), hr::S_OK);
  ASSERT_EQ(d.save(dir.file("list.xml")), hr::S_OK);
  EXPECT_EQ(d.save(dir.path() + "/missing/list.xml"), hr::E_FAIL);
  EXPECT_EQ(d.lastError(), "Error save");

  XmlDoc back;
  ASSERT_EQ(back.load(dir.file("list.xml")), hr::S_OK);
  EXPECT_EQ(nameOf(back), "LIST") << "load puts the cursor on the root";
  ASSERT_EQ(back.toChild("PRINTER/NAME"), hr::S_OK);
  EXPECT_EQ(textOf(back), "印表機 & 1");

  // A file written as UTF-16 with its byte-order mark, as Windows tools leave them.
  std::u16string u = u"<A v='中'/>";
  // UTF-16LE bytes are built by hand: the FF FE byte-order mark, then each code unit with its low
  // byte first.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : u) bytes += static_cast<char>(c & 0xFF), bytes += static_cast<char>(c >> 8);
  // Binary mode keeps every byte exactly as built.
  std::ofstream(dir.file("u16.xml"), std::ios::binary) << bytes;
  ASSERT_EQ(back.load(dir.file("u16.xml")), hr::S_OK);
  std::string v;
  back.getAttribute("v", v);
  EXPECT_EQ(v, "中");

  std::ofstream(dir.file("bad.xml")) << "<A>";
  EXPECT_EQ(back.load(dir.file("bad.xml")), hr::E_FAIL);
  EXPECT_EQ(back.lastError(), "Error load");
  EXPECT_EQ(back.load(dir.file("none.xml")), hr::E_FAIL);
  EXPECT_EQ(back.lastError(), "Error load");
}

// Fifty thousand nested elements must load, serialize and answer a text query and a descendant
// search at that depth.
TEST(XmlDoc, DeepDocumentsDoNotExhaustTheStack) {
  const int depth = 50000;
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  s += "<leaf>x</leaf>";
  for (int i = 0; i < depth; ++i) s += "</a>";
  XmlDoc d;
  ASSERT_EQ(d.loadXML(s), hr::S_OK);
  ASSERT_EQ(d.toChild("/a"), hr::S_OK);
  EXPECT_EQ(textOf(d), "x");
  // The input has no declaration or whitespace, so the root's markup is exactly as long as the
  // input.
  EXPECT_EQ(xmlOf(d).size(), s.size());
  ASSERT_EQ(d.toChild("//leaf"), hr::S_OK);
  EXPECT_EQ(textOf(d), "x");
}

}  // namespace
