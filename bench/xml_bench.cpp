// Parsing a wait answer of about 1 MB that carries a long printer list: the light tree reader against
// pugixml and rapidxml (each parsing a fresh copy, as the reader does), and the document wrapper's
// loadXML with its extra well-formedness checks. The ratio benchmark interleaves the parsers in the
// same iterations so that machine load hits them alike. Goal: light reader <= 1.5 x pugixml.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <pugixml.hpp>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <vector>

#include "common/xml_light.h"
#include "common/xmldoc.h"

namespace {

const std::string& waitAnswer() {
  static const std::string text = [] {
    std::string s =
        "<?xml version='1.0' encoding='utf-8'?>\r\n<RESPONSE returnValue='true' TASK='Y' UID='A123456' "
        "LID='20250410090507' WAIT_TIME='600'>\r\n<LIST>";
    for (int i = 0; s.size() < 1024 * 1024; ++i) {
      char entry[1024];
      std::snprintf(
          entry, sizeof entry,
          "\t<PRINTER%s>\r\n\t\t<NAME>\\\\PRINTSRV%02d\\Floor %d &amp; Copy Room Printer %d</NAME>\r\n"
          "\t\t<PORT>IP_10.%d.%d.%d</PORT><DUPLEX>%d</DUPLEX><COLOR>%d</COLOR><PAPER_SOURCE>"
          "<ITEM NAME='Automatically Select' ID='15' /><ITEM NAME='Tray 1' ID='257' />"
          "<ITEM NAME='Tray 2' ID='258' /><ITEM NAME='Manual Feed' ID='4' /></PAPER_SOURCE>\r\n\t</PRINTER>\r\n",
          i == 0 ? " Default='true'" : "", i % 40, i % 12, i, i % 250, (i / 250) % 250, i % 200 + 1, i % 2,
          (i / 2) % 2);
      s += entry;
    }
    s += "</LIST>\r\n<MESSAGE></MESSAGE>\r\n</RESPONSE>\r\n";
    return s;
  }();
  return text;
}

bool parseLight(const std::string& text) {
  qor::XmlLightTree tree;
  std::string v;
  return tree.load(text) && tree.toChild("RESPONSE") && tree.getAttribute("TASK", v);
}

bool parsePugi(const std::string& text) {
  pugi::xml_document doc;
  return doc.load_buffer(text.data(), text.size()) && doc.child("RESPONSE").attribute("TASK");
}

bool parseRapid(const std::string& text) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  rapidxml::xml_document<> doc;
  doc.parse<0>(copy.data());
  rapidxml::xml_node<>* root = doc.first_node("RESPONSE");
  return root && root->first_attribute("TASK");
}

bool parseWrapper(const std::string& text) {
  qor::XmlDoc doc;
  std::string v;
  return doc.loadXML(text) == qor::hr::S_OK && doc.getAttribute("TASK", v) == qor::hr::S_OK;
}

template <bool (*Parse)(const std::string&)>
void Parser(benchmark::State& state) {
  const std::string& text = waitAnswer();
  for (auto _ : state) {
    bool ok = Parse(text);
    if (!ok) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_TEMPLATE(Parser, parseLight)->Name("LightReader")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Parser, parsePugi)->Name("Pugixml")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Parser, parseRapid)->Name("Rapidxml")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Parser, parseWrapper)->Name("XmlDocLoadXML")->Unit(benchmark::kMillisecond);

// The machine is shared with other builds: thread CPU time is less disturbed by them than wall time.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void LightAgainstPugixmlAndRapidxml(benchmark::State& state) {
  const std::string& text = waitAnswer();
  double light = 0, pugi = 0, rapid = 0;
  for (auto _ : state) {
    double t0 = cpuSeconds();
    benchmark::DoNotOptimize(parseLight(text));
    double t1 = cpuSeconds();
    benchmark::DoNotOptimize(parsePugi(text));
    double t2 = cpuSeconds();
    benchmark::DoNotOptimize(parseRapid(text));
    double t3 = cpuSeconds();
    light += t1 - t0;
    pugi += t2 - t1;
    rapid += t3 - t2;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["light/pugixml"] = light / pugi;
  state.counters["light/rapidxml"] = light / rapid;
  std::printf(
      "wait answer of %zu bytes, CPU time per parse: light reader %.3f ms, pugixml %.3f ms, rapidxml %.3f ms; "
      "light/pugixml %.2f (goal <= 1.5), light/rapidxml %.2f\n",
      text.size(), light / n * 1e3, pugi / n * 1e3, rapid / n * 1e3, light / pugi, light / rapid);
}
BENCHMARK(LightAgainstPugixmlAndRapidxml)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
