#pragma once
// A signing tool that logs in by itself with a card, for tests that run the real QorSignTSR from a
// program folder of their own: a SoftHSM2 token whose certificate the simulator knows as the card of
// one account, the Cardsmith beside the tool signing through the token, and the tool's profile with
// automatic login and the card's PIN remembered. Links qor_signtool, qor_softhsmfixture, qor_simfixture.

#include <string>
#include <utility>
#include <vector>

#include "common/profile.h"
#include "platform/profile_ini.h"
#include "signtool/startup/startup_platform.h"
#include "support/pcscd_fixture.h"
#include "support/sim_fixture.h"
#include "support/softhsm_fixture.h"

namespace qor::test {

struct SignToolCard {
  std::string number;       // the card number (the token's serial)
  std::string profilePath;  // the signing tool's profile
  std::string error;        // what failed; "" when everything is in place
};

// `programFolder` (with a trailing '/') holds the tool as `toolName` and Cardsmith; `account` is the
// card's account, known to the simulator with the password "pw".
inline SignToolCard prepareSignToolCard(SoftHsmFixture& hsm, OfficeSimProcess& sim, const std::string& programFolder,
                                        const std::string& toolName, const std::string& account) {
  SignToolCard out;
  out.number = hsm.addToken("card1");
  const std::string serial = hsm.certificateSerial();
  if (out.number.empty() || serial.empty()) {
    out.error = "no token: " + hsm.error();
    return out;
  }
  Json::Value card;
  card["sn"] = serial;
  card["cardNo"] = out.number;
  Json::Value user;
  user["empNo"] = account;
  user["dn"] = "CN=" + account;
  card["users"].append(user);
  if (!sim.control("POST", "cards", card)["ok"].asBool() || !sim.addAccount(account, "pw")) {
    out.error = "the simulator did not take the card";
    return out;
  }
  const std::string cardsmithProfile = profile::resolveProfileLocation(programFolder + "Cardsmith").profilePath;
  if (!ini::writeString("CARDSMITH", "PKCS11_MODULE", SoftHsmFixture::softHsmModule(), cardsmithProfile)) {
    out.error = "Cardsmith's profile could not be written";
    return out;
  }
  const sign::ProfileLocation where = sign::resolveProfileLocation(programFolder + toolName);
  out.profilePath = where.profilePath;
  const std::vector<std::pair<const char*, std::string>> settings = {{"TOOL_FOR", "0"},
                                                                     {"AUTO_UPDATE", "0"},
                                                                     {"DELAY_START", "0"},
                                                                     {"DELAY_SLEEP", "0"},
                                                                     {"VERIFY_TOKEN", "1"},
                                                                     {"AP_START_AUTO_LOGIN", "YES"},
                                                                     {"AP_START_AUTO_LOGIN_MENU", "YES"},
                                                                     {"CHECK_SHOW_PASWD", "1"},
                                                                     {"LAST_DEVICE", PcscdFixture::kFirstReader},
                                                                     {"LAST_DEVICE_CARD", out.number},
                                                                     {"ZQ", sim.zqUrl()}};
  bool written = !where.dataFolder.empty();
  for (const auto& [key, value] : settings)
    written = written && ini::writeString("SYSTEM", key, value, out.profilePath);
  written = written && profile::writeScrambledValue(out.profilePath, "PINCODE", out.number, SoftHsmFixture::kUserPin,
                                                    profile::ScrambledSection::KeepOthers);
  if (!written) out.error = "the signing tool's profile could not be written";
  return out;
}

}  // namespace qor::test
