// QorDemoHost: what the demo needs around the print tool, not part of an installation.
//
//   QorDemoHost profile <profile.ini> <zq url> <account> <password> [temporary folder]
//       Sets up a print tool profile that logs the account in by itself (the password stored in
//       the tool's scrambled form, as "記住密碼" would) and starts its watchdog watchQorPrint.
//   QorDemoHost cupsd <out folder> <ready file>
//       Runs a private cupsd with a PDF printer (the default) until SIGTERM or SIGINT. The socket
//       path and the printer's name are written to the ready file once the printer is up; every
//       job the printer prints lands in the out folder as "printed-NN.pdf".
//   QorDemoHost card <ready file>
//       Runs a private pcscd with the virtual readers and makes a SoftHSM2 token that stands for a
//       card, until SIGTERM or SIGINT. The ready file gets, one a line: the pcscd socket
//       (PCSCLITE_CSOCK_NAME), the first reader's port, SOFTHSM2_CONF, the card number (the token's
//       serial), the certificate's serial, the PIN, the PKCS#11 module.
//   QorDemoHost signprofile <profile.ini> <zq url> <reader> <card number> <pin>
//       Sets up a signing tool profile that logs the card in by itself with the remembered PIN.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/profile.h"
#include "platform/profile_ini.h"
#include "support/cupsd_fixture.h"
#include "support/pcscd_fixture.h"
#include "support/softhsm_fixture.h"

namespace {

namespace fs = std::filesystem;
std::atomic<bool> stopping{false};

void onSignal(int) {
  stopping = true;
}

int usage() {
  std::fprintf(stderr,
               "usage: QorDemoHost profile <profile.ini> <zq url> <account> <password> [temporary folder]\n"
               "       QorDemoHost cupsd <out folder> <ready file>\n"
               "       QorDemoHost card <ready file>\n"
               "       QorDemoHost signprofile <profile.ini> <zq url> <reader> <card number> <pin>\n");
  return 2;
}

int setupProfile(const std::string& profile, const std::string& zq, const std::string& account,
                 const std::string& password, const std::string& tempFolder) {
  struct {
    const char *section, *key;
    std::string value;
  } values[] = {
      {"SYSTEM", "ZQ", zq},
      {"SYSTEM", "AUTO_LOGIN_ZQ", "1"},
      {"SYSTEM", "CHECK_SHOW_PASWD", "1"},
      {"SYSTEM", "LAST_LOGIN_EMPNO", account},
      {"SYSTEM", "SHOW_PRINTER_DIALOG", "1"},
      {"SYSTEM", "AUTO_UPGREAD_FLAG", "0"},
      {"SYSTEM", "AUTO_UPDATE", "0"},
      {"SYSTEM", "DELAY_START", "0"},
      {"SYSTEM", "DELAY_SLEEP", "0"},
      {"SYSTEM", "PRINT_TEMP_FOLDER", tempFolder},
      // QorPrint starts its watchdog, which starts it again when it ends other than through its window.
      {"DEBUG", "WATCHDOG_INSTALLED", "1"},
  };
  for (const auto& v : values) {
    if (!qor::ini::writeString(v.section, v.key, v.value, profile)) {
      std::fprintf(stderr, "cannot write %s/%s in %s\n", v.section, v.key, profile.c_str());
      return 1;
    }
  }
  if (!qor::profile::writeScrambledValue(profile, "PRINT", account, password,
                                         qor::profile::ScrambledSection::ReplaceWhole)) {
    std::fprintf(stderr, "cannot store the password in %s\n", profile.c_str());
    return 1;
  }
  return 0;
}

// A stream of PDF documents, one after another, cut into the documents.
std::vector<std::string> splitDocuments(const std::string& stream) {
  std::vector<std::string> out;
  size_t begin = 0;
  for (size_t at = stream.find("%PDF-", 1); at != std::string::npos; at = stream.find("%PDF-", at + 1)) {
    size_t end = stream.rfind("%%EOF", at);
    if (end == std::string::npos || end < begin) continue;
    end += 5;
    while (end < at && (stream[end] == '\r' || stream[end] == '\n')) ++end;
    if (end != at) continue;  // "%PDF-" inside a document, not a new one
    out.push_back(stream.substr(begin, at - begin));
    begin = at;
  }
  out.push_back(stream.substr(begin));
  return out;
}

int runCupsd(const std::string& outFolder, const std::string& readyFile) {
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  fs::create_directories(outFolder);
  qor::test::CupsdFixture cupsd;
  if (!cupsd.available()) {
    std::fprintf(stderr, "private cupsd: %s\n", cupsd.skipReason().c_str());
    return 1;
  }
  // The printer writes into a pipe: each job opens it, writes its PDF and closes it, so every job
  // arrives here whole and on its own (a file would be replaced by the next job).
  const std::string printer = "demo_pdf";
  const std::string fifo = cupsd.folder() + "/out/demo_pdf.fifo";
  if (mkfifo(fifo.c_str(), 0666) != 0 || chmod(fifo.c_str(), 0666) != 0 ||
      !cupsd.addPrinter(printer, "office-duplex.ppd", true, false, "file://" + fifo)) {
    std::fprintf(stderr, "private cupsd: the PDF printer could not be set up\n%s\n", cupsd.errorLog().c_str());
    return 1;
  }
  {
    std::ofstream ready(readyFile + ".part");
    ready << cupsd.socketPath() << "\n" << printer << "\n";
  }
  fs::rename(readyFile + ".part", readyFile);

  int count = 0;
  std::string pdf;
  int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  while (fd >= 0 && !stopping) {
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      pdf.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 && !pdf.empty()) {
      // The job closed the pipe: its PDF is complete. A second job may have opened the pipe before
      // the first one's end was seen, so the stream is cut where a new document begins.
      for (const std::string& one : splitDocuments(pdf)) {
        char name[32];
        std::snprintf(name, sizeof name, "printed-%02d.pdf", ++count);
        const fs::path target = fs::path(outFolder) / name;
        std::ofstream(target, std::ios::binary) << one;
        std::printf("printed: %s (%zu bytes)\n", target.c_str(), one.size());
      }
      std::fflush(stdout);
      pdf.clear();
      close(fd);
      fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd >= 0) close(fd);
  return 0;
}

int runCard(const std::string& readyFile) {
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  qor::test::PcscdFixture pcscd;
  if (!pcscd.available()) {
    std::fprintf(stderr, "private pcscd: %s\n", pcscd.skipReason().c_str());
    return 1;
  }
  qor::test::SoftHsmFixture hsm;
  const std::string number = hsm.addToken("demo card");
  if (number.empty()) {
    std::fprintf(stderr, "SoftHSM2 token: %s\n", hsm.error().c_str());
    return 1;
  }
  {
    std::ofstream ready(readyFile + ".part");
    ready << pcscd.socketPath() << "\n"
          << pcscd.readerPort(0) << "\n"
          << std::getenv("SOFTHSM2_CONF") << "\n"
          << number << "\n"
          << hsm.certificateSerial() << "\n"
          << qor::test::SoftHsmFixture::kUserPin << "\n"
          << qor::test::SoftHsmFixture::softHsmModule() << "\n";
  }
  fs::rename(readyFile + ".part", readyFile);
  while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}

int setupSignProfile(const std::string& profile, const std::string& zq, const std::string& reader,
                     const std::string& card, const std::string& pin) {
  const std::pair<const char*, std::string> values[] = {{"TOOL_FOR", "0"},
                                                        {"ZQ", zq},
                                                        {"AUTO_UPDATE", "0"},
                                                        {"DELAY_START", "0"},
                                                        {"DELAY_SLEEP", "0"},
                                                        {"VERIFY_TOKEN", "1"},
                                                        {"AP_START_AUTO_LOGIN", "YES"},
                                                        {"AP_START_AUTO_LOGIN_MENU", "YES"},
                                                        {"CHECK_SHOW_PASWD", "1"},
                                                        {"LAST_DEVICE", reader},
                                                        {"LAST_DEVICE_CARD", card}};
  for (const auto& [key, value] : values) {
    if (!qor::ini::writeString("SYSTEM", key, value, profile)) {
      std::fprintf(stderr, "cannot write SYSTEM/%s in %s\n", key, profile.c_str());
      return 1;
    }
  }
  if (!qor::profile::writeScrambledValue(profile, "PINCODE", card, pin, qor::profile::ScrambledSection::KeepOthers)) {
    std::fprintf(stderr, "cannot store the PIN in %s\n", profile.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "profile" && (argc == 6 || argc == 7))
    return setupProfile(argv[2], argv[3], argv[4], argv[5], argc == 7 ? argv[6] : "");
  if (command == "cupsd" && argc == 4) return runCupsd(argv[2], argv[3]);
  if (command == "card" && argc == 3) return runCard(argv[2]);
  if (command == "signprofile" && argc == 7) return setupSignProfile(argv[2], argv[3], argv[4], argv[5], argv[6]);
  return usage();
}
