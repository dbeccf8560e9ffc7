// The print tool's method table behind the real listener on a loopback port, called over raw TCP in
// both request forms the way browser pages call it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "bridge/framing.h"
#include "bridge/listener.h"
#include "common/printer_list.h"
#include "components/pgx32u/ddd_sample.h"
#include "platform/file_digest.h"
#include "platform/profile_ini.h"
#include "printtool/bridge/print_bridge.h"
#include "printtool/printing/doc_print.h"
#include "support/cupsd_fixture.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::printbridge {
namespace {

namespace fs = std::filesystem;

// Every bit below the top one is set, so SetUp enables every method the mask can gate. start()
// hands the mask to the listener as the hex text "7FFFFFFF".
constexpr uint32_t kAllMethods = 0x7FFFFFFF;

// If the file cannot be opened, the stream reads nothing and the result is an empty string, so a
// missing output compares unequal without throwing.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Binary mode and an explicit size keep embedded NUL and 0xFF bytes intact. The stream truncates
// any earlier content of the file.
void spit(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One request over a fresh loopback connection; the reply's body without its two closing line feeds.
// A declared length beyond the body leaves the listener waiting for a body that never comes.
std::string call(int port, std::string_view path, std::string_view body, size_t declared = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect is recorded as a test failure but does not stop the call, so the reply check
  // also fails and shows what came back.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Content-Length is the larger of the real and the declared size. With declared 2 and an empty
  // body, the listener expects two bytes that never arrive.
  std::string request = "POST /" + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n" +
                        "Content-Length: " + std::to_string(std::max(declared, body.size())) + "\r\n\r\n" +
                        std::string(body);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Only idle polls are counted: 3000 polls of 20 ms give up after about 60 s with no data. A recv
  // of 0, when the listener closes, ends the loop at once.
  std::string out;
  char buf[65536];
  for (int polls = 0; polls < 3000;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) {
      ++polls;
      continue;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // A missing body, or one shorter than the two closing line feeds, returns a marker holding the
  // raw bytes, so a failed EXPECT_EQ prints what the listener actually sent.
  auto reply = bridge::findBody(out);
  if (!reply || reply->size() < 2) return "(no reply: " + out + ")";
  return std::string(reply->substr(0, reply->size() - 2));
}

// A JSON request body of string and integer arguments (integers as the pages send them, text or number).
std::string json(const std::string& method, std::vector<std::pair<std::string, std::string>> args = {}) {
  // Values are pasted in raw, so string arguments must already be quoted with q(). Integers can be
  // written as 1 or "1" to cover both forms the pages send.
  std::string out = "{\"method\":\"" + method + "\"";
  for (auto& [k, v] : args) out += ",\"" + k + "\":" + v;
  return out + "}";
}
std::string q(std::string_view s) {
  return "\"" + bridge::jsonEscape(s) + "\"";
}
// Attribute values are escaped with xmlText and wrapped in single quotes. Callers use the
// upper-case names the XML form expects, such as STRVALUE1 and INTVALUE2.
std::string xml(const std::string& method, std::vector<std::pair<std::string, std::string>> args = {}) {
  std::string out = "<REQUEST><ITEM method='" + method + "'";
  for (auto& [k, v] : args) out += " " + k + "='" + bridge::xmlText(v) + "'";
  return out + "/></REQUEST>";
}

// Keeps each logged line so tests can search them. The mutex is needed because the listener thread
// logs while the test thread calls has().
class KeptLog final : public LogSink {
 public:
  void log(std::string_view text, bool) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
  }
  bool has(std::string_view part) {
    std::lock_guard lock(mutex_);
    for (auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The method table behind the real listener (multiplex mode, so calls may overlap), with the
// scripted user interface and recording stand-ins for the parts of the running tool.
class PrintBridge : public ::testing::Test {
 protected:
  // Each test starts with a fresh listener and method table on a new port. TearDown joins the
  // server thread before the temporary folder goes away.
  void SetUp() override { start(kAllMethods); }
  void TearDown() override { stop(); }

  // The callbacks capture this and read the fixture's members when they are called. A test can
  // therefore change printerList_, printFile_ or uploadSucceeds_ between requests without
  // restarting.
  void start(uint32_t mask) {
    // The tmp folder must exist because temporaryFolder points there, and saveFile and printFile
    // create their "st_" files inside it.
    profile_ = dir_.file("QorPrint.ini");
    fs::create_directories(dir_.file("tmp"));
    PrintBridgeParts parts;
    parts.version = "1.0.3.189";
    parts.profilePath = profile_;
    parts.programFolder = test::programFolder();
    parts.log = &log_;
    parts.ui = &ui_;
    parts.printerList = [this] { return printerList_; };
    // The token holds a double quote and the verify value a backslash, so userState replies show
    // how each form escapes them.
    parts.loginState = [] { return LoginState{"A123", "https://zq.example/ZQ/", "tok\"en", "v\\c"}; };
    parts.temporaryFolder = [this] { return dir_.file("tmp"); };
    // printFile_ is empty by default, so prints are only recorded and report 0. Tests that set
    // printFile_ take over the result code.
    parts.printFile = [this](const std::string& printer, const std::string& file) {
      if (printFile_) return printFile_(printer, file);
      printed_.emplace_back(printer, file);
      return 0;
    };
    // Each upload is recorded as path|second|third. The result follows uploadSucceeds_, whether or
    // not the file exists.
    parts.upload = [this](const std::string& path, const std::string& a, const std::string& b) {
      uploads_.push_back(path + "|" + a + "|" + b);
      return uploadSucceeds_;
    };
    // checkToken and directPrint keep the six values they were handed in handed_, so tests can
    // check them after the reply. They answer fixed texts.
    parts.checkToken = [this](const SixValues& v) {
      handed_ = v;
      return std::string("down");
    };
    parts.directPrint = [this](const SixValues& v) {
      handed_ = v;
      return std::string("wait ok");
    };
    parts.callPrint = [this](bool jsonForm) { calls_.push_back(jsonForm ? "json" : "xml"); };
    parts.fontFamilies = [] { return std::vector<std::string>{"DejaVu Sans", "Noto \"Serif\" CJK"}; };
    methods_ = std::make_unique<PrintBridgeMethods>(std::move(parts));
    bridge::BridgeSettings settings;
    // Port 0 lets the system pick a free port. The real port comes back through onListening.
    settings.port = 0;
    settings.mode = bridge::kModeMultiplex;
    std::string maskText = std::to_string(mask);
    char hex[16];
    // The listener reads the mask as upper-case hex text: kAllMethods becomes "7FFFFFFF" and 0
    // becomes "0".
    std::snprintf(hex, sizeof hex, "%X", mask);
    maskText = hex;
    settings.readMethodMask = [maskText] { return maskText; };
    // The promise lets start() block until the server thread reports its port. Requests sent
    // earlier could find nothing listening.
    std::promise<int> listening;
    auto ready = listening.get_future();
    settings.onListening = [&listening](int p) { listening.set_value(p); };
    // stop_ must be reset because stop() leaves it true, and a test may call start() again after
    // stop().
    stop_ = false;
    // stop() needs the same listen address to send its wake-up request.
    settings_ = settings;
    thread_ = std::thread([this, settings] { bridge::runBridgeServer(settings, *methods_, log_, stop_); });
    // ASSERT_EQ inside a void helper only leaves start(). The gtest failure still marks the test.
    ASSERT_EQ(ready.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    port_ = ready.get();
  }
  // The joinable check makes a second stop() do nothing, for example TearDown after a test already
  // stopped and did not restart. The flag is set before the exit request, so the listener sees it
  // when that request wakes it.
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    bridge::postExitRequest(settings_.listenAddress, port_);
    thread_.join();
  }
  // The path picks the request form: "json" or "xml".
  std::string j(const std::string& body) { return call(port_, "json", body); }
  std::string x(const std::string& body) { return call(port_, "xml", body); }

  test::TempDir dir_;
  std::string profile_;
  KeptLog log_;
  ui::ScriptedUi ui_;
  std::string printerList_;
  std::vector<std::pair<std::string, std::string>> printed_;
  // When empty, the printFile part records the call and reports 0.
  std::function<int(const std::string&, const std::string&)> printFile_;
  std::vector<std::string> uploads_;
  bool uploadSucceeds_ = true;
  // Holds the six values from the most recent checkToken or directPrint call.
  SixValues handed_;
  std::vector<std::string> calls_;
  std::unique_ptr<PrintBridgeMethods> methods_;
  bridge::BridgeSettings settings_;
  // Shared with the server thread, which reads it to know when to leave its loop.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  int port_ = 0;
};

TEST_F(PrintBridge, DefaultAndVersionReplies) {
  // A body that does not arrive is processed as empty.
  EXPECT_EQ(call(port_, "json", "", 2), text::kDefaultJson);
  // The body never arrives, yet each form still answers with its empty-request default rather than
  // hanging.
  EXPECT_EQ(call(port_, "xml", "", 2), text::kXmlEmpty);
  struct Case {
    const char* path;
    std::string body, reply;
  };
  // Broken JSON or a non-object body gets the default reply. A known form with an unknown or
  // non-string method gets the version text. Malformed XML and an XML request without a method or
  // REQUEST root get their own replies.
  const Case cases[] = {
      {"json", "{not json", text::kDefaultJson},
      {"json", "[1,2]", text::kDefaultJson},
      {"json", R"({"method":"foo"})", R"({"code":0,"text":"1.0.3.189"})"},
      {"json", R"({"method":{"a":1}})", R"({"code":0,"text":"1.0.3.189"})"},
      {"json", R"({"method":"FontList"})", R"({"code":0,"text":"1.0.3.189"})"},  // names are case-sensitive
      {"xml", "<REQUEST><ITEM method='exit'/></REQUEST>", "<RESPONSE return='true'>1.0.3.189</RESPONSE>"},
      {"xml", "<REQUEST><ITEM method='exit'></REQUEST>", text::kXmlUnreadable},  // not well-formed
      {"xml", "<REQUEST><ITEM STRVALUE1='x'/></REQUEST>", text::kXmlFalse},
      {"xml", "<REQUEST/>", text::kXmlFalse},
      {"xml", "<OTHER><ITEM method='fontList'/></OTHER>", text::kXmlFalse},
  };
  // The body is streamed into the failure message so a failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(call(port_, c.path, c.body), c.reply) << c.body;
  // An unknown method is still logged under its name.
  EXPECT_TRUE(log_.has("request : foo "));
}

TEST_F(PrintBridge, ClearedMaskRefusesGatedMethodsOnly) {
  stop();
  // Restarts the listener with every mask bit cleared.
  start(0);
  // Each of these methods is refused with the no-support reply in both forms.
  for (const char* m : {"openDialog", "saveFile", "printFile", "fileList", "dddList", "fileUpload", "runExit",
                        "callPrint", "hdfapi", "isExist"}) {
    EXPECT_EQ(j(json(m)), text::kJsonNoSupport) << m;
    EXPECT_EQ(x(xml(m)), text::kXmlNoSupport) << m;
  }
  // The clipboard under a cleared mask differs by form: JSON answers code 1 with empty text, XML
  // the no-support reply.
  EXPECT_EQ(j(json("clipboard")), R"({"code":1,"text":""})");
  EXPECT_EQ(x(xml("clipboard")), text::kXmlNoSupport);
  // Ungated methods still work. Each font name is followed by ';', including the last.
  EXPECT_EQ(j(json("fontList")), R"({"code":0,"text":"DejaVu Sans;Noto \u0022Serif\u0022 CJK;"})");
  EXPECT_EQ(
      x(xml("userState")),
      "<RESPONSE return='true'>empNo:A123, host:https://zq.example/ZQ/, token:tok&quot;en ,verify:v\\c</RESPONSE>");
  EXPECT_EQ(j(json("userState")),
            R"({"code":0,"text":"empNo:A123, host:https://zq.example/ZQ/, token:tok\u0022en ,verify:v\\c"})");
  EXPECT_EQ(j(json("nothing")), R"({"code":0,"text":"1.0.3.189"})");
  // A refused method must not open any dialog.
  EXPECT_TRUE(ui_.shown().empty());
}

TEST_F(PrintBridge, IsExistCopyFileAndDrivePaths) {
  // A name with an apostrophe and double quotes checks that the echoed path is escaped for each
  // form.
  const std::string file = dir_.file("it's \"here\".txt");
  spit(file, "abc");
  const std::string deep = dir_.file("x/y/z");
  // An existing path is answered with the path itself.
  EXPECT_EQ(j(json("isExist", {{"strValue1", q(file)}})), "{\"code\":0,\"text\":\"" + bridge::jsonEscape(file) + "\"}");
  EXPECT_EQ(x(xml("isExist", {{"STRVALUE1", file}})),
            "<RESPONSE return='true'>" + bridge::xmlText(file) + "</RESPONSE>");
  // With no operation given, a missing folder is a failure. Operation 1, sent as text, creates the
  // whole chain x/y/z.
  EXPECT_EQ(j(json("isExist", {{"strValue1", q(deep)}})), text::kJsonFailure);
  EXPECT_EQ(j(json("isExist", {{"strValue1", q(deep)}, {"intValue1", "\"1\""}})).substr(0, 10), "{\"code\":0,");
  EXPECT_TRUE(fs::is_directory(deep));
  // Operation 7 on an existing folder answers false.
  EXPECT_EQ(x(xml("isExist", {{"STRVALUE1", deep}, {"INTVALUE1", "7"}})), text::kXmlFalse);
  // Operation 2 deletes a file, never a folder.
  EXPECT_EQ(j(json("isExist", {{"strValue1", q(deep)}, {"intValue1", "2"}})), text::kJsonFailure);
  EXPECT_TRUE(fs::is_directory(deep));

  const std::string target = dir_.file("copy.txt");
  // A missing source has its own JSON reply. The XML form answers plain false.
  EXPECT_EQ(j(json("copyFile", {{"strValue1", q(dir_.file("none"))}, {"strValue2", q(target)}})),
            text::kJsonSourceMissing);
  EXPECT_EQ(x(xml("copyFile", {{"STRVALUE1", dir_.file("none")}, {"STRVALUE2", target}})), text::kXmlFalse);
  EXPECT_EQ(j(json("copyFile", {{"strValue1", q(file)}, {"strValue2", q(target)}})), text::kJsonEmptySuccess);
  EXPECT_EQ(slurp(target), "abc");
  spit(file, "new");
  // With intValue1 1 an existing target is not overwritten, so it keeps "abc". The XML call
  // without INTVALUE1 then overwrites it with "new".
  EXPECT_EQ(j(json("copyFile", {{"strValue1", q(file)}, {"strValue2", q(target)}, {"intValue1", "\"1\""}})),
            text::kJsonFailure);
  EXPECT_EQ(slurp(target), "abc");
  EXPECT_EQ(x(xml("copyFile", {{"STRVALUE1", file}, {"STRVALUE2", target}})), text::kXmlTrue);
  EXPECT_EQ(slurp(target), "new");

  // Paths of the Windows pages name nothing here; none may become a file beside the tool.
  for (const char* m : {"isExist", "openFile", "saveFile", "copyFile"}) {
    // For copyFile the Windows path is the source, so the source-missing reply is expected. The
    // other methods give the general failure.
    EXPECT_EQ(j(json(m, {{"strValue1", q("C:\\a\\b.txt")}, {"strValue2", q("QUJD")}, {"intValue1", "1"}})),
              std::string(m) == "copyFile" ? text::kJsonSourceMissing : text::kJsonFailure)
        << m;
  }
  // A relative check, so it looks in the test's working directory, where a path taken literally
  // would have landed.
  EXPECT_FALSE(fs::exists("C:\\a\\b.txt"));
}

TEST_F(PrintBridge, FileListAndDocumentList) {
  const std::string folder = dir_.file("docs");
  // A folder whose name matches the pattern must not be listed.
  fs::create_directories(folder + "/sub.ddd");
  spit(folder + "/b.ddd", pgx::sampleDocument(2));
  spit(folder + "/a'\"<.ddd", "<ddd>");  // no readable header: keyword and writer stay empty
  spit(folder + "/.hidden.ddd", "x");
  spit(folder + "/c.txt", "x");
  // The expected filetime is the file's modification time in local time as "%Y-%m-%d %H:%M", the
  // same form dddList writes.
  struct stat st {};
  ASSERT_EQ(::stat((folder + "/b.ddd").c_str(), &st), 0);
  char stamp[32];
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &tm);

  // Entries are in name order, a before b, and each is followed by "*-*".
  const std::string list = "filename:a'\"<.ddd*-*filename:b.ddd*-*";
  // A folder with a trailing slash and a pattern with a leading backslash still list the same two
  // files.
  EXPECT_EQ(j(json("fileList", {{"strValue1", q(folder + "/")}, {"strValue2", q("\\*.ddd")}})),
            "{\"code\":0,\"text\":\"" + bridge::jsonEscape(list) + "\"}");
  EXPECT_EQ(x(xml("fileList", {{"STRVALUE1", folder}, {"STRVALUE2", "*.ddd"}})),
            "<RESPONSE return='true'>" + bridge::xmlText(list) + "</RESPONSE>");
  // A folder that does not exist gives an empty success, not a failure.
  EXPECT_EQ(x(xml("fileList", {{"STRVALUE1", folder + "/missing"}, {"STRVALUE2", "*"}})),
            "<RESPONSE return='true'></RESPONSE>");

  // dddList adds keyword, writer and filetime to each entry. The file without a readable header
  // keeps empty keyword and writer fields.
  std::string reply = x(xml("dddList", {{"STRVALUE1", folder}, {"STRVALUE2", "*.ddd"}}));
  EXPECT_NE(reply.find("filename:a&apos;&quot;&lt;.ddd*-*keyword:*-*writer:*-*filetime:"), std::string::npos) << reply;
  EXPECT_NE(reply.find("filename:b.ddd*-*keyword:"), std::string::npos) << reply;
  // The writer comes from the sample document's header. b.ddd's entry ends with its filetime and
  // "***".
  EXPECT_NE(reply.find("*-*writer:王小明 Wang*-*filetime:" + std::string(stamp) + "***"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("c.txt"), std::string::npos);
  EXPECT_EQ(reply.find("hidden"), std::string::npos);

  // A listing beyond 32,768 bytes is empty, not cut.
  const std::string many = dir_.file("many");
  // Each entry is about 9 + 183 + 3 = 195 bytes, so 200 of them come to about 39,000 bytes, over
  // the 32,768 limit.
  fs::create_directories(many);
  for (int i = 0; i < 200; ++i) spit(many + "/" + std::string(180, 'n') + std::to_string(i), "");
  EXPECT_EQ(j(json("fileList", {{"strValue1", q(many)}, {"strValue2", q("*")}})), R"({"code":0,"text":""})");
}

TEST_F(PrintBridge, SaveFileInChunksAndAtOnce) {
  const std::string target = dir_.file("out.bin");
  // Chunk 0 and 1 are stored; the last mark on chunk 2 writes the decoded concatenation.
  const std::string whole = base64Encode("Hello, chunked world!");
  const std::string parts[] = {whole.substr(0, 8), whole.substr(8, 8), whole.substr(16)};
  EXPECT_EQ(j(json("saveFile", {{"strValue1", q(target)}, {"strValue2", q(parts[0])}, {"intValue2", "\"0\""}})),
            text::kJsonEmptySuccess);
  // Another transfer's stray chunk 1 is replaced, not doubled.
  EXPECT_EQ(j(json("saveFile", {{"strValue1", q(target)}, {"strValue2", q("QUJD")}, {"intValue2", "1"}})),
            text::kJsonEmptySuccess);
  // The real chunk 1 replaces the stray "QUJD" sent under the same index. Only the three real
  // chunks reach the file.
  EXPECT_EQ(j(json("saveFile", {{"strValue1", q(target)}, {"strValue2", q(parts[1])}, {"intValue2", "1"}})),
            text::kJsonEmptySuccess);
  // Nothing is written until the chunk that carries the last mark.
  EXPECT_FALSE(fs::exists(target));
  // intValue3 "-1", sent as text, marks the last chunk. The reply then carries the target path.
  EXPECT_EQ(
      j(json("saveFile",
             {{"strValue1", q(target)}, {"strValue2", q(parts[2])}, {"intValue2", "2"}, {"intValue3", "\"-1\""}})),
      "{\"code\":0,\"text\":\"" + bridge::jsonEscape(target) + "\"}");
  EXPECT_EQ(slurp(target), "Hello, chunked world!");

  // Without an index the content is written at once; in XML that needs INTVALUE2 -1.
  EXPECT_EQ(j(json("saveFile", {{"strValue1", q(target)}, {"strValue2", q(base64Encode("one"))}})).substr(0, 10),
            "{\"code\":0,");
  EXPECT_EQ(slurp(target), "one");
  const std::string odd = dir_.file("it's.bin");
  EXPECT_EQ(x(xml("saveFile", {{"STRVALUE1", odd}, {"STRVALUE2", base64Encode("two")}, {"INTVALUE2", "-1"}})),
            "<RESPONSE return='true' filename='" + bridge::xmlText(odd) + "'/>");
  EXPECT_EQ(slurp(odd), "two");
  // Without INTVALUE2 the XML form still answers true but leaves the file untouched.
  EXPECT_EQ(x(xml("saveFile", {{"STRVALUE1", odd}, {"STRVALUE2", base64Encode("three")}})), text::kXmlTrue);
  EXPECT_EQ(slurp(odd), "two");

  // No target: a new "st_" temporary file.
  std::string reply = j(json("saveFile", {{"strValue2", q(base64Encode("temp"))}}));
  // A missing target sends the content to a new st_ file under the temporary folder, and the reply
  // names it.
  const std::string prefix = "{\"code\":0,\"text\":\"" + dir_.file("tmp") + "/st_";
  ASSERT_EQ(reply.substr(0, prefix.size()), prefix) << reply;
  // The JSON prefix {"code":0,"text":" is 18 characters and the closing "} is 2. Cutting both
  // leaves the path, as long as the folder name needs no JSON escaping.
  EXPECT_EQ(slurp(reply.substr(18, reply.size() - 20)), "temp");

  // Content that is not base64 writes nothing.
  EXPECT_EQ(j(json("saveFile", {{"strValue1", q(dir_.file("bad"))}, {"strValue2", q("ab$c")}})), text::kJsonFailure);
  EXPECT_FALSE(fs::exists(dir_.file("bad")));
}

// A print that fails must not answer a JSON page as printed; the XML form carries the result.
TEST_F(PrintBridge, PrintFileReportsAFailedPrint) {
  int result = 0;
  // The lambda reads result by reference, so each request sees the value set just before it.
  printFile_ = [&result](const std::string&, const std::string&) { return result; };
  const std::string content = q(base64Encode("content"));
  const std::string prefix = "{\"code\":0,\"text\":\"" + dir_.file("tmp") + "/st_";
  // On success the JSON reply names the temporary file the content was saved to before printing.
  std::string reply = j(json("printFile", {{"strValue1", q("office")}, {"strValue2", content}}));
  EXPECT_EQ(reply.substr(0, prefix.size()), prefix) << reply;
  result = 5;  // the document library's "not a document"
  EXPECT_EQ(j(json("printFile", {{"strValue1", q("office")}, {"strValue2", content}})), text::kJsonFailure);
  // The XML form answers with the temporary file name and the print result, even when the print
  // failed.
  reply = x(xml("printFile", {{"STRVALUE1", "office"}, {"STRVALUE2", base64Encode("content")}, {"INTVALUE2", "-1"}}));
  EXPECT_NE(reply.find("' result='5'/>"), std::string::npos) << reply;
}

TEST_F(PrintBridge, OpenFileReadsBase64OrAsksForAFile) {
  const std::string file = dir_.file("a'b\"c.txt");
  // The length argument is needed because the content starts with a NUL byte. It also holds 0x01
  // and 0xFF to check that the bytes survive.
  spit(file, std::string("\0\1binary\xff", 10));
  const std::string encoded = base64Encode(std::string("\0\1binary\xff", 10));
  // JSON carries the name and the base64 content as separate fields. XML carries them as the name
  // and base64 attributes.
  EXPECT_EQ(j(json("openFile", {{"strValue1", q(file)}})),
            "{\"code\":0,\"name\":\"" + bridge::jsonEscape(file) + "\",\"text\":\"" + encoded + "\"}");
  EXPECT_EQ(x(xml("openFile", {{"STRVALUE1", file}})),
            "<RESPONSE return='true' name='" + bridge::xmlText(file) + "' base64='" + encoded + "'/>");
  // A missing file: the open dialog; cancelled, the failure reply.
  ui_.queuePaths({});
  // The open dialog was cancelled, so the failure reply comes back. The next XML call has no
  // STRVALUE1 and opens the dialog too, this time answered with the file.
  EXPECT_EQ(j(json("openFile", {{"strValue1", q(dir_.file("gone"))}})), text::kJsonFailure);
  ui_.queuePaths({file});
  EXPECT_EQ(x(xml("openFile")).substr(0, 30), "<RESPONSE return='true' name='");
  auto shown = ui_.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].kind, ui::ShownKind::OpenDialog);
  EXPECT_EQ(shown[0].caption, text::kOpenTitle);
}

TEST_F(PrintBridge, DialogsAnswerThePathOrFailure) {
  const std::string chosen = dir_.file("dir\\with'quote");
  ui_.queuePaths({chosen});
  // jsonPath doubles the backslash but leaves the apostrophe, as the next line checks.
  EXPECT_EQ(j(json("openDialog")), "{\"code\":0,\"text\":\"" + jsonPath(chosen) + "\"}");
  EXPECT_NE(jsonPath(chosen).find("dir\\\\with'quote"), std::string::npos);  // backslash doubled
  ui_.queuePaths({});
  // A save dialog cancelled through an empty queue answers false.
  EXPECT_EQ(x(xml("saveDialog", {{"STRVALUE1", dir_.path()}})), text::kXmlFalse);
  ui_.queuePaths({chosen});
  EXPECT_EQ(x(xml("folderDialog", {{"STRVALUE1", dir_.path()}})),
            "<RESPONSE return='true'>" + bridge::xmlText(chosen) + "</RESPONSE>");
  ui_.queuePaths({});
  // strValue2 sets the folder dialog's caption in place of the default title.
  EXPECT_EQ(j(json("folderDialog", {{"strValue2", q("挑一個")}})), text::kJsonFailure);
  // One dialog per call, in order: open, save, folder with the default title, folder with the
  // page's caption.
  auto shown = ui_.shown();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[1].kind, ui::ShownKind::SaveDialog);
  EXPECT_EQ(shown[1].caption, text::kSaveTitle);
  EXPECT_EQ(shown[2].caption, text::kFolderTitle);
  EXPECT_EQ(shown[3].caption, "挑一個");
}

TEST_F(PrintBridge, RunExitAsksFirstAndStartsOnlyWhenAllowed) {
  const std::string marker = dir_.file("ran");
  const std::string program = dir_.file("tool's.sh");
  // The script waits 0.3 s before writing its first argument, so a reply before the program ends
  // would find no marker.
  spit(program, "#!/bin/sh\nsleep 0.3\necho \"$1\" > '" + marker + "'\n");
  ::chmod(program.c_str(), 0755);

  ui_.queueAnswer(ui::IDNO);
  // A "no" answer still gets the empty JSON success, while XML answers false. Either way the
  // program does not run.
  EXPECT_EQ(j(json("runExit", {{"strValue1", q(program)}, {"strValue2", q("x")}})), text::kJsonEmptySuccess);
  ui_.queueAnswer(ui::IDNO);
  EXPECT_EQ(x(xml("runExit", {{"STRVALUE1", program}})), text::kXmlFalse);
  EXPECT_FALSE(fs::exists(marker));
  auto shown = ui_.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].kind, ui::ShownKind::Question);
  EXPECT_EQ(shown[0].caption, text::kRunCaption);
  EXPECT_EQ(shown[0].text, text::kRunQuestion);

  // Agreed with the wait: the reply comes after the program has ended.
  ui_.queueAnswer(ui::IDYES);
  // With intValue2 1 the reply waits for the program. The quoted "two words" reaches the script as
  // one argument without its quotes.
  EXPECT_EQ(j(json("runExit", {{"strValue1", q(program)}, {"strValue2", q("\"two words\"")}, {"intValue2", "1"}})),
            "{\"code\":0,\"text\":\"" + bridge::jsonEscape(program) + "\"}");
  EXPECT_EQ(slurp(marker), "two words\n");
  ui_.queueAnswer(ui::IDYES);
  // Even after "yes", a program that does not exist answers false.
  EXPECT_EQ(x(xml("runExit", {{"STRVALUE1", dir_.file("missing")}})), text::kXmlFalse);
}

TEST_F(PrintBridge, ClipboardIsEscapedForEachForm) {
  ui_.setClipboard("line1\nsaid \"hi\" & <b>'x'\\");
  EXPECT_EQ(j(json("clipboard")), R"({"code":0,"text":"line1\u000asaid \u0022hi\u0022 & <b>'x'\u005c"})");
  EXPECT_EQ(x(xml("clipboard")),
            "<RESPONSE return='true'>line1\nsaid &quot;hi&quot; &amp; &lt;b&gt;&apos;x&apos;\\</RESPONSE>");
  ui_.setClipboard("");
  // An empty clipboard is a success with empty text, unlike the code 1 reply under a cleared mask.
  EXPECT_EQ(j(json("clipboard")), R"({"code":0,"text":""})");
}

TEST_F(PrintBridge, UploadHandOverAndPrintCalls) {
  const std::string file = dir_.file("att.pdf");
  spit(file, "%PDF");
  EXPECT_EQ(j(json("fileUpload", {{"strValue1", q(file)}, {"strValue2", q("p2")}, {"strValue3", q("p3")}})),
            text::kJsonUploaded);
  // With only STRVALUE1 given, the upload still goes ahead and gets the XML uploaded reply.
  EXPECT_EQ(x(xml("fileUpload", {{"STRVALUE1", file}})), text::kXmlUploaded);
  ASSERT_EQ(uploads_.size(), 2u);
  EXPECT_EQ(uploads_[0], file + "|p2|p3");
  uploadSucceeds_ = false;
  EXPECT_EQ(j(json("fileUpload", {{"strValue1", q(file)}})), R"({"code":1,"text":"upload fail"})");
  EXPECT_EQ(x(xml("fileUpload", {{"STRVALUE1", file}})), "<RESPONSE return='false'>upload fail</RESPONSE>");
  // A file that is not there is not handed on.
  EXPECT_EQ(j(json("fileUpload", {{"strValue1", q(dir_.file("none"))}})), R"({"code":1,"text":"upload fail"})");
  // Two successful and two failed uploads were handed on; the missing file added nothing.
  EXPECT_EQ(uploads_.size(), 4u);

  // check_token: the fifth value becomes "yes" unless PASS_CHECK_TOKEN says otherwise.
  EXPECT_EQ(j(json("check_token", {{"strValue1", q("u")}, {"strValue5", q("no")}, {"strValue6", q("h")}})),
            R"({"code":0,"text":down})");
  // The token check's reply text is inserted without quotes. strValue5 "no" was replaced with
  // "yes".
  EXPECT_EQ(handed_[0], "u");
  EXPECT_EQ(handed_[4], "yes");
  EXPECT_EQ(handed_[5], "h");
  // The profile is read on each call, so writing PASS_CHECK_TOKEN as "0" lets the page's "no"
  // through on the next request.
  ASSERT_TRUE(ini::writeString("SYSTEM", "PASS_CHECK_TOKEN", "0", profile_));
  EXPECT_EQ(x(xml("check_token", {{"STRVALUE5", "no"}})), "<RESPONSE return='true'>down</RESPONSE>");
  EXPECT_EQ(handed_[4], "no");

  EXPECT_EQ(j(json("directprint", {{"strValue2", q("t")}})), R"({"code":0,"text":"wait ok"})");
  EXPECT_EQ(handed_[1], "t");
  // JSON answers a fixed text and XML an empty true reply. Both calls reach callPrint with their
  // form.
  EXPECT_EQ(j(json("callPrint")), R"({"code":0,"text":"Print is called."})");
  EXPECT_EQ(x(xml("callPrint")), "<RESPONSE return='true'></RESPONSE>");
  EXPECT_EQ(calls_, (std::vector<std::string>{"json", "xml"}));
}

TEST_F(PrintBridge, CookieKeepsPageValuesInTheProfile) {
  // Both forms answer the cookie method in the JSON shape.
  EXPECT_EQ(x(xml("cookie", {{"STRVALUE1", "set"}, {"STRVALUE2", "lang"}, {"STRVALUE3", "zh\"TW"}})),
            R"({"code":0,"text":""})");
  // The value is stored under the COOKIE section of the tool's profile, quote and all.
  EXPECT_EQ(ini::getString("COOKIE", "lang", "", 128, profile_), "zh\"TW");
  EXPECT_EQ(j(json("cookie", {{"strValue1", q("get")}, {"strValue2", q("lang")}})),
            R"({"code":0,"text":"zh\u0022TW"})");
  // A key never set reads back as empty text.
  EXPECT_EQ(x(xml("cookie", {{"STRVALUE1", "get"}, {"STRVALUE2", "absent"}})), R"({"code":0,"text":""})");
}

TEST_F(PrintBridge, HdfApiConversionsAndIntegersOfAnyForm) {
  const std::string doc = dir_.file("d.ddd");
  spit(doc, pgx::sampleDocument(1));
  // The conversion result is a bare JSON true or false, not a string.
  EXPECT_EQ(j(json("hdfapi", {{"strValue1", q("toPdf")}, {"strValue2", q(doc)}, {"strValue3", q(dir_.file("d.pdf"))}})),
            R"({"code":0,"text":true})");
  EXPECT_EQ(slurp(dir_.file("d.pdf")).substr(0, 4), "%PDF");
  // A text where a number belongs reads as 0 instead of stopping the handler.
  EXPECT_EQ(
      x(xml("hdfapi",
            {{"STRVALUE1", "toHtml"}, {"STRVALUE2", doc}, {"STRVALUE3", dir_.file("d.html")}, {"INTVALUE3", "zero"}})),
      "<RESPONSE return='true'>true</RESPONSE>");
  // A missing source document gives false, with the integer again given as text.
  EXPECT_EQ(j(json("hdfapi", {{"strValue1", q("toHtml")},
                              {"strValue2", q(dir_.file("none.ddd"))},
                              {"strValue3", q(dir_.file("n.html"))},
                              {"intValue3", "\"x\""}})),
            R"({"code":0,"text":false})");
  // Unknown subcommands give empty text in JSON and an empty true reply in XML.
  EXPECT_EQ(j(json("hdfapi", {{"strValue1", q("other")}})), R"({"code":0,"text":""})");
  EXPECT_EQ(x(xml("hdfapi", {{"STRVALUE1", "printTo"}})), "<RESPONSE return='true'></RESPONSE>");
}

// Against the private cupsd: the printer list in both forms, and printFile onto a real queue.
class PrintBridgeCups : public PrintBridge {
 protected:
  // The cupsd check comes before the base SetUp starts the listener.
  void SetUp() override {
    QOR_REQUIRE_CUPSD(cupsd_);
    PrintBridge::SetUp();
  }
  test::CupsdFixture cupsd_;
};

TEST_F(PrintBridgeCups, EnumPrintersAndPrintFile) {
  // enumeratePrinters fills printerList_, which the printerList part hands out on each call.
  printerlist::enumeratePrinters(printerList_, profile_, false);
  ASSERT_NE(printerList_.find(test::CupsdFixture::kPlainPrinter), std::string::npos) << printerList_;
  // XML returns the list unchanged. JSON converts it with xmlToJson and inserts the object
  // unquoted.
  EXPECT_EQ(x(xml("enumprinters")), "<RESPONSE return='true'>" + printerList_ + "</RESPONSE>");
  std::string converted;
  ASSERT_TRUE(printerlist::xmlToJson(printerList_, converted));
  EXPECT_EQ(j(json("enumprinters")), "{\"code\":0,\"text\":" + converted + "}");
  EXPECT_EQ(converted.front(), '{');
  // A list that cannot be converted gives an empty JSON object instead of an error.
  printerList_ = "<LIST><broken";
  EXPECT_EQ(j(json("enumprinters")), R"({"code":0,"text":{}})");

  // The printerList subcommand numbers its entries I0, I1 and so on, in both forms.
  std::string entries = j(json("hdfapi", {{"strValue1", q("printerList")}}));
  EXPECT_EQ(entries.substr(0, 24), R"({"code":0,"text":{"I0":{)") << entries;
  EXPECT_NE(x(xml("hdfapi", {{"STRVALUE1", "printerList"}})).find("<I0><PRINTER"), std::string::npos);

  // printFile in two chunks through the tool's file printing onto the queue.
  print::DocPrintContext ctx;
  ctx.profilePath = profile_;
  ctx.programFolder = test::programFolder();
  ctx.log = &log_;
  print::DocPrinter printer(ctx);
  // Prints now go through the tool's document printer onto the cupsd queue.
  printFile_ = [&printer](const std::string& queue, const std::string& file) {
    return printer.printFileOnDevice(queue, file);
  };
  const std::string content = base64Encode(
      "%!PS\n/Helvetica findfont 12 scalefont setfont 72 700 moveto "
      "(bridge print) show showpage\n");
  const std::string plain = test::CupsdFixture::kPlainPrinter;
  // The first 12 characters are three whole base64 groups. They are stored as chunk 0 and the
  // reply is plain true.
  EXPECT_EQ(x(xml("printFile", {{"STRVALUE1", plain}, {"STRVALUE2", content.substr(0, 12)}})), text::kXmlTrue);
  // Chunk 1 with the last mark joins both chunks, saves them to an st_ file and prints it. The
  // reply carries that file name and result 0.
  std::string reply = x(xml(
      "printFile", {{"STRVALUE1", plain}, {"STRVALUE2", content.substr(12)}, {"INTVALUE2", "1"}, {"INTVALUE3", "-1"}}));
  const std::string head = "<RESPONSE return='true' filename='" + dir_.file("tmp") + "/st_";
  ASSERT_EQ(reply.substr(0, head.size()), head) << reply;
  EXPECT_NE(reply.find("' result='0'/>"), std::string::npos) << reply;
  // Wait for the queue to finish before reading what the printer wrote.
  ASSERT_TRUE(cupsd_.waitUntilIdle()) << cupsd_.errorLog();
  EXPECT_EQ(slurp(cupsd_.outputFile(plain)).substr(0, 4), "%PDF") << cupsd_.errorLog();
}

}  // namespace
}  // namespace qor::printbridge
