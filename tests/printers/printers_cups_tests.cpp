// Printers and the printer list against a private cupsd with a duplex colour printer of twelve
// trays (the default) and a plain one.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/printer_list.h"
#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/printers.h"
#include "platform/profile_ini.h"
#include "support/cupsd_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"

extern char** environ;

namespace pl = qor::printerlist;
using qor::test::CupsdFixture;

namespace {

class PrintersOnCups : public ::testing::Test {
 protected:
  void SetUp() override {
    QOR_REQUIRE_CUPSD(cupsd_);
    qor::ini::dropCache();
  }
  std::string port(const char* printer) { return "file://" + cupsd_.outputFile(printer); }

  // The paper sources of the duplex printer: ten of its twelve trays, long names cut to 24 characters.
  static std::string duplexSourcesXml() {
    return "<PAPER_SOURCE><ITEM NAME='Automatically Select' ID='1' /><ITEM NAME='Tray 1' ID='2' />"
           "<ITEM NAME='Tray 2' ID='3' /><ITEM NAME='Tray 3' ID='4' /><ITEM NAME='Tray 4' ID='5' />"
           "<ITEM NAME='Manual Feed' ID='6' /><ITEM NAME='Envelope Feeder' ID='7' />"
           "<ITEM NAME='Large Capacity Tray With' ID='8' /><ITEM NAME='Tray 5' ID='9' />"
           "<ITEM NAME='Tray 6' ID='10' /></PAPER_SOURCE>";
  }

  CupsdFixture cupsd_;
  qor::test::TempDir dir_;
};

TEST_F(PrintersOnCups, QueuesPortsAndCapabilities) {
  std::vector<qor::printers::PrinterEntry> all;
  ASSERT_TRUE(qor::printers::listPrinters(all).ok());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, CupsdFixture::kDuplexPrinter);
  EXPECT_TRUE(all[0].isDefault);
  EXPECT_TRUE(all[0].isShared);
  EXPECT_EQ(all[1].name, CupsdFixture::kPlainPrinter);
  EXPECT_FALSE(all[1].isDefault);

  std::string name;
  ASSERT_TRUE(qor::printers::defaultPrinter(name).ok());
  EXPECT_EQ(name, CupsdFixture::kDuplexPrinter);
  std::string p;
  ASSERT_TRUE(qor::printers::printerPort(CupsdFixture::kPlainPrinter, p).ok());
  EXPECT_EQ(p, port(CupsdFixture::kPlainPrinter));

  qor::printers::Capabilities caps;
  ASSERT_TRUE(qor::printers::capabilities(CupsdFixture::kDuplexPrinter, caps).ok());
  EXPECT_TRUE(caps.duplex);
  EXPECT_TRUE(caps.color);
  ASSERT_EQ(caps.paperSources.size(), 10u) << "twelve trays are listed as ten";
  EXPECT_EQ(caps.paperSources[7].name, "Large Capacity Tray With");
  EXPECT_EQ(caps.paperSources[7].keyword, "LargeCapacity");
  ASSERT_TRUE(qor::printers::capabilities(CupsdFixture::kPlainPrinter, caps).ok());
  EXPECT_FALSE(caps.duplex);
  EXPECT_FALSE(caps.color);
  EXPECT_TRUE(caps.paperSources.empty());

  // A queue that logs in to its device does not give its password away in the port.
  ASSERT_TRUE(cupsd_.addPrinter("remote_office", "office-plain.ppd", false, false,
                                "ipp://clerk:s3cret@127.0.0.1:9/printers/office"));
  ASSERT_TRUE(qor::printers::printerPort("remote_office", p).ok());
  EXPECT_EQ(p, "ipp://127.0.0.1:9/printers/office");

  EXPECT_EQ(qor::printers::capabilities("no_such_queue", caps).outcome, qor::printers::Outcome::NoSuchPrinter);
  EXPECT_EQ(qor::printers::printerPort("no_such_queue", p).outcome, qor::printers::Outcome::NoSuchPrinter);
  EXPECT_EQ(p, "");
}

TEST_F(PrintersOnCups, ListTextAndPortCache) {
  const std::string profile = dir_.file("QorPrint.ini");
  std::string list;
  pl::enumeratePrinters(list, profile, false);
  const std::string expected =
      "<LIST>\t<PRINTER Default='true'>\r\n\t\t<NAME>office_duplex</NAME>\r\n\t\t<PORT>" + port("office_duplex") +
      "</PORT><DUPLEX>1</DUPLEX><COLOR>1</COLOR>" + duplexSourcesXml() +
      "\r\n\t</PRINTER>\r\n\t<PRINTER>\r\n\t\t<NAME>office_plain</NAME>\r\n\t\t<PORT>" + port("office_plain") +
      "</PORT><DUPLEX>0</DUPLEX><COLOR>0</COLOR><PAPER_SOURCE></PAPER_SOURCE>\r\n\t</PRINTER>\r\n</LIST>";
  EXPECT_EQ(list, expected);
  EXPECT_EQ(qor::ini::getString("EnumeratePrinters", "office_plain", "", 256, profile), port("office_plain"));

  // A cached port is used as it stands; a ports-only run rebuilds the cache from the server.
  ASSERT_TRUE(qor::ini::writeString("EnumeratePrinters", "office_plain", "cached:port", profile));
  ASSERT_TRUE(qor::ini::writeString("EnumeratePrinters", "gone_printer", "old:port", profile));
  pl::enumeratePrinters(list, profile, false);
  EXPECT_NE(list.find("<PORT>cached:port</PORT>"), std::string::npos) << list;
  pl::enumeratePrinters(list, profile, true);
  EXPECT_EQ(list, "<LIST></LIST>");
  EXPECT_EQ(qor::ini::getString("EnumeratePrinters", "office_plain", "", 256, profile), port("office_plain"));
  EXPECT_EQ(qor::ini::keyNames("EnumeratePrinters", profile),
            (std::vector<std::string>{"office_duplex", "office_plain"}));

  std::string json;
  ASSERT_TRUE(pl::xmlToJson(expected, json));
  EXPECT_NE(json.find(R"("PAPER_SOURCE":{"ITEM":[{"@NAME":"Automatically Select","@ID":"1"},)"), std::string::npos)
      << json;
}

TEST_F(PrintersOnCups, EntriesEscapeAmpersandsAndKeepChinese) {
  ASSERT_TRUE(cupsd_.addPrinter("A&B", "office-plain.ppd"));
  ASSERT_TRUE(cupsd_.addPrinter("中文印表機", "office-plain.ppd"));
  const std::string profile = dir_.file("QorPrint.ini");
  std::string list;
  pl::enumeratePrinters(list, profile, false);
  EXPECT_NE(list.find("<NAME>A&amp;B</NAME>\r\n\t\t<PORT>" + port("A&B") + "</PORT>"), std::string::npos) << list;
  EXPECT_NE(list.find("<NAME>中文印表機</NAME>"), std::string::npos) << list;
  EXPECT_EQ(qor::ini::getString("EnumeratePrinters", "A&B", "", 256, profile), port("A&B"));

  std::map<int, std::string> json, xml;
  pl::printerEntries(pl::EntryForm::Json, json);
  pl::printerEntries(pl::EntryForm::Xml, xml);
  ASSERT_EQ(json.size(), 4u);
  ASSERT_EQ(xml.size(), 4u);
  // Entries come in the server's order, numbered from 0: find each printer's number.
  auto indexOf = [&](const std::string& name) {
    for (const auto& [i, e] : xml)
      if (e.find("<NAME>" + pl::xmlEscapeName(name) + "</NAME>") != std::string::npos) return i;
    return -1;
  };
  const int ab = indexOf("A&B"), duplex = indexOf("office_duplex");
  ASSERT_GE(ab, 0);
  ASSERT_GE(duplex, 0);
  EXPECT_EQ(json[ab],
            "\"Default\":false,\"NAME\":\"A&B\",\"PORT\":\"" + port("A&B") + "\",\"DUPLEX\":0,\"PAPERSRC\":{}");
  EXPECT_EQ(xml[ab], "<PRINTER><NAME>A&amp;B</NAME><PORT>" + port("A&B") +
                         "</PORT><DUPLEX>0</DUPLEX><PAPER_SOURCE></PAPER_SOURCE></PRINTER>");
  EXPECT_EQ(xml[duplex], "<PRINTER Default='true'><NAME>office_duplex</NAME><PORT>" + port("office_duplex") +
                             "</PORT><DUPLEX>1</DUPLEX>" + duplexSourcesXml() + "</PRINTER>");
  EXPECT_EQ(json[duplex].substr(0, json[duplex].find("\"PAPERSRC\":")),
            "\"Default\":true,\"NAME\":\"office_duplex\",\"PORT\":\"" + port("office_duplex") + "\",\"DUPLEX\":1,");
  EXPECT_NE(json[duplex].find("\"PAPERSRC\":{\"ITEM\":{\"NAME\":\"Automatically Select\",\"ID\":\"1\"},\"ITEM\":"),
            std::string::npos)
      << json[duplex];
  EXPECT_EQ(json[duplex].find("Tray 7"), std::string::npos) << "only ten trays";
}

TEST_F(PrintersOnCups, SubmissionOutcomes) {
  using qor::printers::Outcome;
  const std::string file = dir_.file("job.pdf");
  int job = 0;
  EXPECT_EQ(qor::printers::submitFile("no_such_queue", file, {}, job).outcome, Outcome::FileProblem);
  ASSERT_TRUE(qor::writeWholeFile(file, "not really a pdf"));
  qor::printers::Status s = qor::printers::submitFile("no_such_queue", file, {}, job);
  EXPECT_EQ(s.outcome, Outcome::NoSuchPrinter) << s.text;
  EXPECT_EQ(qor::printers::submitFile(std::string("office\0plain", 12), file, {}, job).outcome, Outcome::NoSuchPrinter)
      << "a name with a NUL inside must not reach another queue";
  EXPECT_EQ(job, 0);
}

// The cupsd started by a process that dies without cleaning up: the process's end ends it too.
pid_t childNamed(pid_t parent, const std::string& comm) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string stat;
    if (!qor::readWholeFile(entry.path().string() + "/stat", stat)) continue;
    // pid (comm) state ppid ...
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == comm) return std::atoi(stat.c_str());
  }
  return -1;
}

bool processLives(pid_t pid) {
  std::string stat;
  if (!qor::readWholeFile("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(PrivateCupsd, EndsWithTheProcessThatStartedIt) {
  qor::test::TempDir dir;
  const std::string ready = dir.file("ready");
  std::vector<std::string> argv = {QOR_DEMO_HOST, "cupsd", dir.file("out"), ready};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t host = -1;
  ASSERT_EQ(posix_spawn(&host, args[0], nullptr, nullptr, args.data(), environ), 0);

  qor::Clock& clock = qor::clock();
  uint64_t deadline = clock.tickMs() + 60000;
  while (!qor::fileExists(ready) && clock.tickMs() < deadline) {
    int status = 0;
    if (waitpid(host, &status, WNOHANG) == host) FAIL() << "the host of the private cupsd ended before it was up";
    clock.sleepMs(50);
  }
  ASSERT_TRUE(qor::fileExists(ready)) << "the private cupsd did not come up within a minute";
  const pid_t cupsd = childNamed(host, "cupsd");
  ASSERT_GT(cupsd, 0) << "no cupsd runs under its host";

  ASSERT_EQ(kill(host, SIGKILL), 0);
  int status = 0;
  waitpid(host, &status, 0);
  qor::test::waitUntil([&] { return !processLives(cupsd); }, 2000, 20);
  EXPECT_FALSE(processLives(cupsd)) << "cupsd " << cupsd << " outlived the process that started it by 2 s";
  if (processLives(cupsd)) kill(cupsd, SIGKILL);
}

}  // namespace
