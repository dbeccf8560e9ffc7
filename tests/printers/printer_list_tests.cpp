// The printer list texts that need no print server: escaping, the XML-to-JSON rule, and the list
// built from the profile's port cache while the print server is down.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/printer_list.h"
#include "platform/locations.h"
#include "platform/printers.h"
#include "platform/profile_ini.h"
#include "support/temp_dir.h"

namespace pl = qor::printerlist;

namespace {

struct EscapeCase {
  std::string in, xml, json;
};

TEST(PrinterListEscaping, NamesAreEscapedForXmlAndJson) {
  const std::vector<EscapeCase> cases = {
      {"Office A&B", "Office A&amp;B", "Office A&B"},
      {"x<y>z", "x&lt;y&gt;z", "x<y>z"},
      {"say \"hi\"", "say &quot;hi&quot;", "say \\u0022hi\\u0022"},
      {"back\\slash", "back\\slash", "back\\u005cslash"},
      {"tab\tline\nend", "tab\tline\nend", "tab\\u0009line\\u000aend"},
      {"中文印表機 O'Neil", "中文印表機 O'Neil", "中文印表機 O'Neil"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pl::xmlEscapeName(c.in), c.xml) << "XML escape of " << c.in;
    EXPECT_EQ(pl::jsonEscape(c.in), c.json) << "JSON escape of " << c.in;
  }
}

TEST(PrinterListEscaping, PaperSourcesAreEscapedAndCutToTen) {
  std::vector<qor::printers::PaperSource> sources = {{"Tray 'A' & <B>", "A", 1}, {"紙匣 \"2\"", "B", 2}};
  EXPECT_EQ(pl::sourcesXml(sources),
            "<PAPER_SOURCE><ITEM NAME='Tray &apos;A&apos; &amp; &lt;B&gt;' ID='1' />"
            "<ITEM NAME='紙匣 &quot;2&quot;' ID='2' /></PAPER_SOURCE>");
  EXPECT_EQ(pl::sourcesJson(sources),
            R"({"ITEM":{"NAME":"Tray 'A' & <B>","ID":"1"},"ITEM":{"NAME":"紙匣 \u00222\u0022","ID":"2"}})");
  for (int i = 3; i <= 12; ++i) sources.push_back({"T" + std::to_string(i), "T", i});
  const std::string xml = pl::sourcesXml(sources);
  EXPECT_NE(xml.find("ID='10'"), std::string::npos);
  EXPECT_EQ(xml.find("ID='11'"), std::string::npos) << "at most ten bins";
  EXPECT_EQ(pl::sourcesJson(sources).find("\"11\""), std::string::npos);
}

struct JsonCase {
  const char* name;
  std::string xml, json;
};

TEST(PrinterListXmlToJson, FollowsTheConversionRule) {
  const std::vector<JsonCase> cases = {
      {"two printers become an array in order, attributes with @, empty port null",
       "<LIST>\t<PRINTER Default='true'>\r\n\t\t<NAME>A</NAME>\r\n\t\t<PORT>LPT1:</PORT><DUPLEX>0</DUPLEX>"
       "<COLOR>1</COLOR><PAPER_SOURCE><ITEM NAME='Tray 1' ID='2' /></PAPER_SOURCE>\r\n\t</PRINTER>\r\n"
       "\t<PRINTER>\r\n\t\t<NAME>B&amp;C</NAME>\r\n\t\t<PORT></PORT><DUPLEX>1</DUPLEX><COLOR>0</COLOR>"
       "<PAPER_SOURCE></PAPER_SOURCE>\r\n\t</PRINTER>\r\n</LIST>",
       R"({"LIST":{"PRINTER":[{"@Default":"true","NAME":"A","PORT":"LPT1:","DUPLEX":"0","COLOR":"1",)"
       R"("PAPER_SOURCE":{"ITEM":{"@NAME":"Tray 1","@ID":"2"}}},)"
       R"({"NAME":"B&C","PORT":null,"DUPLEX":"1","COLOR":"0","PAPER_SOURCE":null}]}})"},
      {"one printer stays an object", "<LIST><PRINTER><NAME>A</NAME></PRINTER></LIST>",
       R"({"LIST":{"PRINTER":{"NAME":"A"}}})"},
      {"text beside attributes goes under #text", "<A x='1'>hi</A>", R"({"A":{"@x":"1","#text":"hi"}})"},
      {"an empty list is null", "<LIST></LIST>", R"({"LIST":null})"},
      {"values are escaped as JSON", "<A>say \"q\" \\</A>", R"({"A":"say \u0022q\u0022 \u005c"})"},
      {"repeated names among others keep the first place", "<R><X>1</X><Y>2</Y><X>3</X></R>",
       R"({"R":{"X":["1","3"],"Y":"2"}})"},
  };
  for (const auto& c : cases) {
    std::string json;
    ASSERT_TRUE(pl::xmlToJson(c.xml, json)) << c.name;
    EXPECT_EQ(json, c.json) << c.name;
  }
}

TEST(PrinterListXmlToJson, RefusesBrokenOrAbsurdXml) {
  std::string json = "stale";
  EXPECT_FALSE(pl::xmlToJson("<LIST><PRINTER></LIST>", json));
  EXPECT_EQ(json, "");
  EXPECT_FALSE(pl::xmlToJson("not xml at all <", json));
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_FALSE(pl::xmlToJson(deep, json)) << "deep nesting must be refused, not recursed into";
}

// Points libcups at a socket nobody listens on, for the length of a test.
class PrintServerDown : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CUPS_SERVER", dir_.file("no-cupsd.sock").c_str(), 1);
    cupsSetServer(dir_.file("no-cupsd.sock").c_str());
    qor::ini::dropCache();
  }
  void TearDown() override {
    unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
  }
  qor::test::TempDir dir_;
};

struct CollectingLog : qor::LogSink {
  std::vector<std::string> lines;
  void log(std::string_view text, bool) override { lines.emplace_back(text); }
};

TEST_F(PrintServerDown, ReadCachListsTheProfilesPrintersWithoutEnumerating) {
  const std::string profile = dir_.file("QorPrint.ini");
  ASSERT_TRUE(qor::ini::writeString("DEBUG", "ReadCach", "1", profile));
  ASSERT_TRUE(qor::ini::writeString("EnumeratePrinters", "Office A&B", "ipp://host/printers/ab?x=1&y=2", profile));
  ASSERT_TRUE(qor::ini::writeString("EnumeratePrinters", "中文印表機", "file:///dev/null", profile));
  ASSERT_TRUE(qor::ini::writeString("EnumeratePrinters", "NoPort", "", profile));
  const std::string before = [&] {
    std::string s;
    qor::readWholeFile(profile, s);
    return s;
  }();

  CollectingLog log;
  const std::string list = pl::startupPrinterList(profile, log);
  EXPECT_EQ(list,
            "<LIST>"
            "\t<PRINTER>\r\n\t\t<NAME>Office A&amp;B</NAME>\r\n\t\t<PORT>ipp://host/printers/ab?x=1&amp;y=2</PORT>"
            "<DUPLEX>0</DUPLEX><COLOR>0</COLOR>\r\n\t</PRINTER>\r\n"
            "\t<PRINTER>\r\n\t\t<NAME>中文印表機</NAME>\r\n\t\t<PORT>file:///dev/null</PORT>"
            "<DUPLEX>0</DUPLEX><COLOR>0</COLOR>\r\n\t</PRINTER>\r\n"
            "\t<PRINTER>\r\n\t\t<NAME>NoPort</NAME>\r\n\t\t<PORT></PORT>"
            "<DUPLEX>0</DUPLEX><COLOR>0</COLOR>\r\n\t</PRINTER>\r\n"
            "</LIST>");
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"開始搜尋已連結印表機", "完成搜尋已連結印表機(使用組態檔紀錄的印表機)"}));
  std::string after;
  qor::readWholeFile(profile, after);
  EXPECT_EQ(after, before) << "the cached list must not write the port cache";
  std::string json;
  ASSERT_TRUE(pl::xmlToJson(list, json)) << "the list stays well-formed XML";
  EXPECT_NE(json.find(R"("PORT":"ipp://host/printers/ab?x=1&y=2")"), std::string::npos) << json;
}

TEST_F(PrintServerDown, EnumerationGivesAnEmptyListAndEmptyEntries) {
  const std::string profile = dir_.file("QorPrint.ini");
  std::string list;
  pl::enumeratePrinters(list, profile, false);
  EXPECT_EQ(list, "<LIST></LIST>");
  CollectingLog log;
  EXPECT_EQ(pl::startupPrinterList(profile, log), "<LIST></LIST>");
  EXPECT_EQ(log.lines.back(), "完成搜尋已連結印表機(網路搜尋可用印表機)");
  std::map<int, std::string> entries = {{7, "stale"}};
  pl::printerEntries(pl::EntryForm::Json, entries);
  EXPECT_TRUE(entries.empty());
  std::string port = "stale";
  EXPECT_FALSE(pl::printerPort("anything", port));
  EXPECT_EQ(port, "");
  std::string sources;
  pl::paperSourcesXml(sources, "anything", "");
  EXPECT_EQ(sources, "<PAPER_SOURCE></PAPER_SOURCE>");
  pl::paperSourcesJson(sources, "anything", "");
  EXPECT_EQ(sources, "{}");
}

TEST_F(PrintServerDown, EveryPrinterCallAnswersServerDown) {
  using qor::printers::Outcome;
  std::vector<qor::printers::PrinterEntry> all;
  EXPECT_EQ(qor::printers::listPrinters(all).outcome, Outcome::ServerDown);
  std::string name;
  EXPECT_EQ(qor::printers::defaultPrinter(name).outcome, Outcome::ServerDown);
  qor::printers::Capabilities caps;
  EXPECT_EQ(qor::printers::capabilities("office", caps).outcome, Outcome::ServerDown);
  const std::string file = dir_.file("job.pdf");
  ASSERT_TRUE(qor::writeWholeFile(file, "%PDF-1.4\n"));
  int job = -1;
  qor::printers::Status s = qor::printers::submitFile("office", file, {}, job);
  EXPECT_EQ(s.outcome, Outcome::ServerDown);
  EXPECT_NE(s.text.find("cupsPrintFile2"), std::string::npos) << "the log text names the failed call: " << s.text;
  EXPECT_EQ(job, 0);
}

TEST(PrinterPorts, CredentialsInDeviceUrisAreLeftOut) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ipp://clerk:s3cret@printhost:631/printers/a", "ipp://printhost:631/printers/a"},
      {"smb://DOMAIN;user:pw@server/share", "smb://server/share"},
      {"socket://10.0.0.7:9100", "socket://10.0.0.7:9100"},
      {"file:///tmp/out@home.pdf", "file:///tmp/out@home.pdf"},
      {"usb://Maker/Model?serial=12@34", "usb://Maker/Model?serial=12@34"},
      {"lpd://a@b@host/queue", "lpd://host/queue"},
      {"LPT1:", "LPT1:"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(qor::printers::withoutCredentials(in), out) << in;
}

TEST(PrinterJobOptions, SettingsBecomeCupsOptions) {
  using namespace qor::printers;
  Capabilities ppdQueue;
  ppdQueue.paperSourceOption = "InputSlot";
  ppdQueue.paperSources = {{"Auto", "Auto", 1}, {"Tray 1", "Tray1", 2}};
  Capabilities ippQueue;
  ippQueue.paperSources = {{"main", "main", 1}, {"manual", "manual", 2}};
  using Options = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    JobOptions in;
    const Capabilities& caps;
    Options out;
  };
  JobOptions all;
  all.copies = 3, all.pageRanges = "2-4", all.sides = Sides::LongEdge, all.numberUp = 2, all.paperSource = 2,
  all.color = ColorMode::Monochrome;
  JobOptions odd;
  odd.copies = 0, odd.numberUp = 3, odd.paperSource = 9, odd.sides = Sides::ShortEdge, odd.color = ColorMode::Color;
  const std::vector<Case> cases = {
      {"defaults", JobOptions{}, ppdQueue, {{"copies", "1"}}},
      {"every setting on a PPD queue",
       all,
       ppdQueue,
       {{"copies", "3"},
        {"page-ranges", "2-4"},
        {"sides", "two-sided-long-edge"},
        {"number-up", "2"},
        {"InputSlot", "Tray1"},
        {"print-color-mode", "monochrome"}}},
      {"paper source on a driverless queue",
       all,
       ippQueue,
       {{"copies", "3"},
        {"page-ranges", "2-4"},
        {"sides", "two-sided-long-edge"},
        {"number-up", "2"},
        {"media-source", "manual"},
        {"print-color-mode", "monochrome"}}},
      {"values a queue cannot take are left out",
       odd,
       ippQueue,
       {{"copies", "1"}, {"sides", "two-sided-short-edge"}, {"print-color-mode", "color"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(jobOptionList(c.in, c.caps), c.out) << c.name;
}

}  // namespace
