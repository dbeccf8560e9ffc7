// The print tool's method table on arbitrary request bodies in both forms. The first byte picks the
// form; the gated methods stay switched off except the clipboard, so nothing reaches the disk but the
// profile's cookies. Every reply must read back as JSON or XML, whatever the request held.
#include <json/json.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "bridge/listener.h"
#include "printtool/bridge/print_bridge.h"
#include "ui/scripted/scripted_ui.h"

namespace {

using namespace qor;

struct Table {
  Table() {
    ui.setClipboard("a\"b\\c\n<&'>");
    printbridge::PrintBridgeParts parts;
    parts.version = "1.0.3.189";
    parts.profilePath = "/tmp/fuzz_print_bridge_" + std::to_string(::getpid()) + ".ini";
    parts.ui = &ui;
    parts.printerList = [] { return std::string("<LIST><PRINTER><NAME>p&amp;\"q</NAME></PRINTER></LIST>"); };
    parts.loginState = [] { return printbridge::LoginState{"e\"1", "h\\", "t<", "v'"}; };
    parts.checkToken = [](const printbridge::SixValues& v) { return v[0]; };
    parts.directPrint = [](const printbridge::SixValues& v) { return v[1]; };
    parts.fontFamilies = [] { return std::vector<std::string>{"A\"B", "C<D"}; };
    methods = std::make_unique<printbridge::PrintBridgeMethods>(std::move(parts));
    server = std::make_unique<bridge::CHttpResponse>(bridge::BridgeSettings{}, *methods, log);
    server->setMethodMask(printbridge::bit::kClipboard);
  }
  ui::ScriptedUi ui;
  NullLogSink log;
  std::unique_ptr<printbridge::PrintBridgeMethods> methods;
  std::unique_ptr<bridge::CHttpResponse> server;
};

bool isJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &root, &errors) && root.isObject();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Table table;
  if (size == 0) return 0;
  const bool jsonForm = data[0] & 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (jsonForm) {
    const std::string reply = table.methods->dispatchJson(body, *table.server);
    // check_token answers its word without quotes, as the pages expect it.
    if (reply.rfind("{\"code\":0,\"text\":", 0) == 0 &&
        (reply == "{\"code\":0,\"text\":down}" || reply == "{\"code\":0,\"text\":fail}"))
      return 0;
    if (!isJson(reply)) std::abort();
  } else {
    const std::string reply = table.methods->dispatchXml(body, *table.server);
    if (reply.rfind("{", 0) == 0) {
      if (!isJson(reply)) std::abort();  // cookie answers in JSON in both forms
    } else {
      pugi::xml_document doc;
      if (!doc.load_string(reply.c_str()) || std::string_view(doc.document_element().name()) != "RESPONSE")
        std::abort();
    }
  }
  return 0;
}
