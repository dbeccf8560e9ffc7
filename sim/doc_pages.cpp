// The document system: the print work pages (WaitPrint long poll, StopPrint, Print, Printed,
// GetFile, printlist) and the file pages (SaveFile, CheckAttch, WaitDoc, ListDoc).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "sim/office_sim.h"
#include "sim/sim_texts.h"

namespace qor::sim {
namespace {

// With token checking on, work pages answer an unknown login as the server does: not logged in.
bool notLoggedIn(Exchange& ex, SimAnswer& answer) {
  // With token checking off every request counts as logged in.
  if (!ex.sim.state().settings().checkTokens) return false;
  if (ex.sim.state().loginValid(ex.attr("UID"), ex.attr("TOKEN_STR"), ex.attr("VERIFY_CODE"))) return false;
  answer =
      xmlAnswer(response("false", {{"errCode", "100"}}, std::string("<MESSAGE>") + text::kNotLogin + "</MESSAGE>"));
  return true;
}

std::string jobAnswer(const PrintJob& job) {
  // A preset answer is sent verbatim, ignoring elements and files.
  if (!job.answer.empty()) return job.answer;
  Attributes attrs{{"SID", job.sid}};
  if (!job.mode.empty()) attrs.emplace_back("MODE", job.mode);
  std::string inner;
  for (const auto& e : job.elements) inner += elementXml(e);
  int idx = 0;
  for (const auto& f : job.files) {
    ++idx;
    Attributes fa = f.attributes;
    // Missing idx and max default to the 1-based position and the file count: three plain files
    // get idx 1, 2, 3, each with max 3.
    if (attribute(fa, "idx").empty()) fa.emplace_back("idx", std::to_string(idx));
    if (attribute(fa, "max").empty()) fa.emplace_back("max", std::to_string(job.files.size()));
    inner += "<FILE" + xmlAttrs(fa) + "/>";
  }
  inner += job.extraXml;
  return response("true", attrs, inner);
}

SimAnswer waitPrint(Exchange& ex) {
  SimAnswer refused;
  if (notLoggedIn(ex, refused)) return refused;
  auto uid = ex.attr("UID");
  int64_t hold = ex.sim.state().settings().holdMs;
  // The tool may ask for a shorter wait; the server never holds longer than it is set to.
  long asked = std::strtol(ex.attr("WAIT_TIME").c_str(), nullptr, 10);
  // WAIT_TIME is in seconds, holdMs in milliseconds: with holdMs 30000, WAIT_TIME 10 gives 10000,
  // WAIT_TIME 60 keeps 30000, and a missing value keeps 30000.
  if (asked > 0 && asked * 1000 < hold) hold = asked * 1000;
  // The hold key print:<uid> is the one StopPrint and the control page "release" free; the three
  // callbacks answer TASK Y with the pending job's UID and LID, TASK E and TASK N.
  return ex.sim.hold(
      ex.request, "waitprint.aspx", {"print:" + uid}, hold,
      [&](SimAnswer& a) {
        PrintJob job;
        if (!ex.sim.state().hasPendingJob(uid, job)) return false;
        a = xmlAnswer(response("true", {{"TASK", "Y"}, {"UID", job.uid}, {"LID", job.lid}}));
        return true;
      },
      [] {
        return xmlAnswer(response("true", {{"TASK", "E"}}));
      },
      [] {
        return xmlAnswer(response("true", {{"TASK", "N"}}));
      });
}

// No token check here, so a stop is always recorded and the hold released.
SimAnswer stopPrint(Exchange& ex) {
  auto uid = ex.attr("UID");
  Json::Value j;
  j["page"] = "StopPrint";
  j["uid"] = uid;
  j["lid"] = ex.attr("LID");
  j["verifyCode"] = ex.attr("VERIFY_CODE");
  ex.sim.state().record("stops", j);
  ex.sim.state().release("print:" + uid);
  return xmlAnswer(response("true"));
}

SimAnswer print(Exchange& ex) {
  SimAnswer refused;
  if (notLoggedIn(ex, refused)) return refused;
  PrintJob job;
  // No matching job answers a bare "false" response.
  if (!ex.sim.state().takeJob(ex.attr("UID"), ex.attr("LID"), false, job)) return xmlAnswer(response("false"));
  return xmlAnswer(jobAnswer(job));
}

SimAnswer printed(Exchange& ex) {
  Json::Value j;
  // Each listed attribute is recorded, empty when absent, with the raw XML of the root's children.
  for (const char* name : {"UID", "SID", "LID", "RESULT", "MSG", "SN", "IDX", "TOKEN_STR", "VERIFY_CODE"})
    j[name] = ex.attr(name);
  std::string content;
  for (auto child : ex.root().children()) {
    std::ostringstream out;
    child.print(out, "", pugi::format_raw);
    content += out.str();
  }
  j["content"] = content;
  auto t = qor::clock().localTime();
  char date[32];
  // The date is zero-padded year/month/day hour:minute:second; printlist shows it for the job with
  // the same SID.
  std::snprintf(date, sizeof date, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  j["date"] = date;
  ex.sim.state().record("reports", j);
  PrintJob next;
  // The report's answer carries the next job directly when one is ready, with no LID asked for.
  if (ex.sim.state().takeJob(ex.attr("UID"), "", true, next)) return xmlAnswer(jobAnswer(next));
  return xmlAnswer(response("true"));
}

SimAnswer getFile(Exchange& ex) {
  PrintJob job;
  const auto& r = ex.request;
  if (ex.sim.state().issuedJob(r.param("SID"), job)) {
    int idx = 0;
    for (const auto& f : job.files) {
      ++idx;
      auto fileIdx = attribute(f.attributes, "idx");
      // Uses the same idx rule as jobAnswer, so the IDX the tool got in a FILE element finds that
      // file.
      if ((fileIdx.empty() ? std::to_string(idx) : fileIdx) == r.param("IDX")) {
        SimAnswer a;
        a.body = f.content;
        a.contentType = "application/octet-stream";
        return a;
      }
    }
  }
  SimAnswer a;
  a.status = 404;
  a.contentType = "text/plain";
  a.body = text::kNoSuchFile;
  return a;
}

SimAnswer printList(Exchange& ex) {
  std::string items;
  auto reports = ex.sim.state().ledger("reports");
  for (const auto& job : ex.sim.state().issuedJobs()) {
    // Jobs with a MODE are left out of the list.
    if (!job.mode.empty()) continue;
    std::string printer, date;
    for (const auto& e : job.elements)
      if (e.name == "NAME") printer = e.text;
    // Later reports overwrite earlier ones, so the last report for a SID gives the date; the
    // printer likewise comes from the last NAME element.
    for (const auto& r : reports)
      if (r["SID"].asString() == job.sid) date = r["date"].asString();
    Attributes attrs{{"SID", job.sid},
                     {"文號", job.docNo},
                     {"Printer", "\"NAME\":\"" + printer + "\""},
                     {"UID", job.uid},
                     {"date", date}};
    items += "<ITEM" + xmlAttrs(attrs) + "/>";
  }
  return xmlAnswer(response("true", {}, items));
}

// "Filename:%s,domain:%s,target:%s,hash:%s,port:%d,sn:%s"; the path may hold commas and colons,
// so the fields are found by their labels in order.
Json::Value parseUploadRecord(const std::string& text) {
  Json::Value j(Json::objectValue);
  auto open = text.find("<REQUEST>");
  auto close = text.rfind("</REQUEST>");
  if (open == std::string::npos || close == std::string::npos || close < open) return j;
  // 9 is the length of "<REQUEST>", so only the text between the tags is parsed.
  std::string rec = text.substr(open + 9, close - open - 9);
  const char* labels[] = {"Filename:", ",domain:", ",target:", ",hash:", ",port:", ",sn:"};
  const char* keys[] = {"Filename", "domain", "target", "hash", "port", "sn"};
  size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    // Each label is searched from the end of the previous field, and a missing label stops
    // parsing, leaving the later fields out.
    auto at = rec.find(labels[i], pos);
    if (at == std::string::npos) break;
    size_t start = at + std::string(labels[i]).size();
    // A field runs up to the next label, so "Filename:a,b,domain:x" gives Filename "a,b" and
    // domain "x"; sn runs to the end.
    size_t end = i < 5 ? rec.find(labels[i + 1], start) : std::string::npos;
    if (end == std::string::npos) end = rec.size();
    j[keys[i]] = rec.substr(start, end - start);
    pos = end;
  }
  return j;
}

SimAnswer saveFile(Exchange& ex) {
  const auto& r = ex.request;
  std::string record, fileName, content;
  bool haveFile = false;
  for (const auto& p : r.parts) {
    // The first part without a filename that holds <REQUEST> is the record; the first other part
    // is the file and any later parts are ignored.
    if (record.empty() && p.content.find("<REQUEST>") != std::string::npos && p.filename.empty()) {
      record = p.content;
    } else if (!haveFile) {
      fileName = p.filename;
      content = p.content;
      haveFile = true;
    }
  }
  if (r.parts.empty()) {
    // Without parts, a body under 4096 bytes holding <REQUEST> is the record and anything else is
    // the file, so a large body is kept as the file even with <REQUEST> in it.
    if (r.body.find("<REQUEST>") != std::string::npos && r.body.size() < 4096)
      record = r.body;
    else {
      content = r.body;
      haveFile = true;
    }
  }
  // The record parameter is the last source tried.
  if (record.empty()) record = r.param("record");
  Json::Value j;
  j["record"] = parseUploadRecord(record);
  j["recordText"] = record;
  j["fileName"] = fileName;
  j["size"] = Json::UInt64(content.size());
  j["hash"] = haveFile ? sha1Base64(content) : std::string();
  // Whether the record's hash is the hash of the bytes that came: a client that hashes one state of a
  // file and sends another shows here.
  j["hashMatches"] = haveFile && j["record"]["hash"].asString() == j["hash"].asString();
  j["contentType"] = r.contentType;
  if (!ex.sim.stateDir().empty() && haveFile) {
    std::error_code ec;
    auto folder = std::filesystem::path(ex.sim.stateDir()) / "uploads";
    std::filesystem::create_directories(folder, ec);
    // Numbered by the uploads recorded so far plus one, as this one is recorded only afterwards:
    // the third upload gets "3-".
    auto n = ex.sim.state().ledger("uploads").size() + 1;
    auto target = j["record"]["target"].asString();
    if (target.empty()) target = fileName.empty() ? "upload.bin" : fileName;
    // Only the last path component of the target is used: "dir/b.pdf" is saved as "3-b.pdf".
    auto path = folder / (std::to_string(n) + "-" + std::filesystem::path(target).filename().string());
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    j["savedAs"] = path.string();
  }
  ex.sim.state().record("uploads", j);
  return xmlAnswer(response("true"));
}

SimAnswer checkAttch(Exchange& ex) {
  auto file = ex.attr("FILE");
  Json::Value j;
  j["file"] = file;
  ex.sim.state().record("attachmentChecks", j);
  // The check is recorded before the answer, with FILENAME taken from the attachments section for
  // this file.
  return xmlAnswer(response("true", {{"FILENAME", ex.sim.state().attachment(file)}}));
}

std::string dirXml(const DocDir& d) {
  std::string out = "<DIR" + xmlAttrs({{"id", d.id}, {"name", d.name}});
  // A directory without subdirectories is self-closed; otherwise its children nest inside it
  // recursively.
  if (d.dirs.empty()) return out + "/>";
  out += ">";
  for (const auto& c : d.dirs) out += dirXml(c);
  return out + "</DIR>";
}

// Depth-first, returning the first directory with this id at any depth, or nullptr.
const DocDir* findDir(const std::vector<DocDir>& dirs, const std::string& id) {
  for (const auto& d : dirs) {
    if (d.id == id) return &d;
    if (auto* inner = findDir(d.dirs, id)) return inner;
  }
  return nullptr;
}

SimAnswer waitDoc(Exchange& ex) {
  DocTree tree;
  // A UID without a tree answers time "1" and no directories.
  if (!ex.sim.state().findDocTree(ex.attr("UID"), tree)) return xmlAnswer(response("true", {{"time", "1"}}));
  std::string inner;
  for (const auto& d : tree.dirs) inner += dirXml(d);
  return xmlAnswer(response("true", {{"time", tree.time}}, inner));
}

SimAnswer listDoc(Exchange& ex) {
  DocTree tree;
  std::string inner;
  // An unknown UID or directory id answers "true" with no documents.
  if (ex.sim.state().findDocTree(ex.attr("UID"), tree))
    if (auto* dir = findDir(tree.dirs, ex.attr("id")))
      for (const auto& doc : dir->docs) {
        inner += "<DOC" + xmlAttrs({{"name", doc.name}}) + ">";
        for (const auto& f : doc.files)
          inner += "<FILE" + xmlAttrs({{"name", f.name}, {"hash", f.hash}}) + ">" +
                   xmlEscape(expandBase(f.url, ex.request)) + "</FILE>";
        inner += "</DOC>";
      }
  return xmlAnswer(response("true", {}, inner));
}

}  // namespace

void registerDocPages(OfficeSim& sim) {
  sim.addPage("WaitPrint.aspx", waitPrint);
  sim.addPage("StopPrint.aspx", stopPrint);
  sim.addPage("Print.aspx", print);
  sim.addPage("Printed.aspx", printed);
  sim.addPage("GetFile.aspx", getFile);
  sim.addPage("printlist.aspx", printList);
  sim.addPage("SaveFile.aspx", saveFile);
  sim.addPage("CheckAttch.aspx", checkAttch);
  sim.addPage("WaitDoc.aspx", waitDoc);
  sim.addPage("ListDoc.aspx", listDoc);
}

}  // namespace qor::sim
