#include "signtool/bridge/sign_bridge.h"

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <pugixml.hpp>

#include "bridge/framing.h"
#include "bridge/json_request.h"
#include "bridge/xml_request.h"
#include "common/xmldoc.h"
#include "platform/codepage.h"
#include "signtool/format.h"

namespace qor::signbridge {
using bridge::jsonEscape;
using bridge::xmlText;
using sign::format;

namespace {

// Decimal integer as the tool reads its request values: leading blanks and a sign, digits up to the
// first other character; no digits gives 0; values beyond int saturate.
int decimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 2147483648LL) value = 2147483648LL;
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

bool xmlForbidden(char c) {
  return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// A value for an XML reply. XML cannot carry control characters other than tab and line ends, not even
// as references, and a NUL would end the reply for most readers: they are left out.
std::string xmlValue(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text)
    if (!xmlForbidden(c)) kept += c;
  return xmlText(kept);
}

// The card's signature text goes into the XML reply as the markup it is; a text that would leave the
// reply unreadable goes in as text instead.
std::string xmlSignature(const std::string& result) {
  if (std::any_of(result.begin(), result.end(), xmlForbidden)) return xmlValue(result);
  pugi::xml_document probe;
  const std::string wrapped = "<R>" + result + "</R>";
  if (probe.load_buffer(wrapped.data(), wrapped.size(), pugi::parse_default, pugi::encoding_utf8)) return result;
  return xmlValue(result);
}

}  // namespace

SignBridgeMethods::SignBridgeMethods(SignBridgeParts parts) : parts_(std::move(parts)) {
  if (!parts_.log) parts_.log = &nullLog_;
}

void SignBridgeMethods::log(const std::string& text) {
  parts_.log->log(text, false);
}

std::string SignBridgeMethods::dispatchJson(std::string_view body, bridge::CHttpResponse&) {
  Request r;
  r.json = true;
  try {
    Json::Value root;
    if (!bridge::readJsonObject(body, root)) return text::kDefaultJson;
    auto textOf = [&root](const char* name, std::string& out) { return bridge::jsonText(root, name, out); };
    textOf("method", r.method);
    textOf("strValue1", r.str[0]);
    textOf("strValue2", r.str[1]);
    textOf("strValue3", r.str[2]);
    std::string number;
    if (textOf("intValue1", number)) r.intValue1 = decimal(number);
  } catch (const std::exception&) {
    return text::kDefaultJson;
  }
  return run(r);
}

std::string SignBridgeMethods::dispatchXml(std::string_view body, bridge::CHttpResponse&) {
  XmlDoc doc;
  pugi::xml_node item;
  if (const char* refusal = bridge::readXmlItem(body, doc, item)) return refusal;
  Request r;
  r.json = false;
  r.method = item.attribute("method").value();
  r.str[0] = item.attribute("STRVALUE1").value();
  r.str[1] = item.attribute("STRVALUE2").value();
  r.str[2] = item.attribute("STRVALUE3").value();
  r.intValue1 = decimal(item.attribute("INTVALUE1").value());
  return run(r);
}

std::string SignBridgeMethods::run(const Request& r) {
  log(format(text::kRequestLog, r.method.c_str()));
  // Values are escaped for the reply's form; the usual ones (words, URLs, card numbers, Base64) pass
  // unchanged, so the replies read as they always did while a value cannot break out of its place.
  if (r.method == "show_window") {
    if (parts_.ui) {
      parts_.ui->setTopmost(true);
      parts_.ui->showMainWindow(r.str[0] == "show");
    }
    if (r.json) return "{\"code\":0,\"text\":" + jsonEscape(r.str[0]) + "}";
    return "<RESPONSE return='true'>" + xmlValue(r.str[0]) + "</RESPONSE>";
  }
  if (r.method == "cardState") {
    CardReport c = cardReport();
    if (r.json) {
      return "{\"code\":0,\"text\":{\"device\":\"" + jsonEscape(c.device) + "\",\"sn\":\"" + jsonEscape(c.sn) +
             "\",\"login\":\"" + jsonEscape(c.login) + "\",\"zq\":\"" + jsonEscape(c.zq) + "\",\"type\":\"" +
             jsonEscape(c.type) + "\",\"tcode\":\"" + jsonEscape(c.tcode) + "\"}}";
    }
    return "<RESPONSE return='true'><DEVICE>" + xmlValue(c.device) + "</DEVICE><CARD>" + xmlValue(c.sn) +
           "</CARD><LOGIN>" + xmlValue(c.login) + "</LOGIN><ZQ>" + xmlValue(c.zq) + "</ZQ><TYPE>" + xmlValue(c.type) +
           "</TYPE><TCODE>" + xmlValue(c.tcode) + "</TCODE></RESPONSE>";
  }
  if (r.method == "zq") {
    PreviousServers p = switchServers(r.intValue1, r.str[0], r.str[1], r.str[2]);
    if (r.json)
      return "{\"code\":0,\"text\":{\"zq\":\"" + jsonEscape(p.zq) + "\",\"wf2\":\"" + jsonEscape(p.wf2) + "\"}}";
    return "<RESPONSE return='true'><LASTHOST zq='" + xmlValue(p.zq) + "' wf2='" + xmlValue(p.wf2) + "'/></RESPONSE>";
  }
  if (r.method == "sign") {
    std::string result = sign(r.intValue1, r.str[0]);
    if (r.json) return "{\"code\":0,\"sign\":" + jsonEscape(result) + "}";
    return "<RESPONSE return='true'>" + xmlSignature(result) + "</RESPONSE>";
  }
  if (r.json) return "{\"code\":0,\"text\":\"" + jsonEscape(parts_.version) + "\"}";
  return "<RESPONSE return='true'>" + xmlValue(parts_.version) + "</RESPONSE>";
}

SignBridgeMethods::CardReport SignBridgeMethods::cardReport() {
  CardReport c;
  const sign::CardState* state = parts_.cardState;
  if (state && state->readerAvailable && parts_.ui) {
    // The list's shown text: its edit text, else the selected entry.
    const ui::ControlState list = parts_.ui->control(sign::signctl::kReaderList);
    c.device = list.text;
    if (c.device.empty() && list.selected >= 0 && static_cast<size_t>(list.selected) < list.items.size())
      c.device = list.items[static_cast<size_t>(list.selected)];
  }
  if (state && state->cardPresent && parts_.card && !c.device.empty()) {
    // Read fresh: the card in the reader now, not the one of the last login.
    if (parts_.card->start()) {
      if (parts_.card->selectReader(c.device)) c.sn = parts_.card->cardNumber().value_or("");
      parts_.card->end();
    }
  }
  if (parts_.session) {
    if (state && state->loggedIn) {
      std::vector<std::string> accounts = parts_.session->cardAccounts();
      if (!accounts.empty()) c.login = accounts.front();
    }
    c.zq = parts_.session->zqUrl();
    c.type = parts_.session->certificateTypeName();
    c.tcode = std::to_string(parts_.session->certificateTypeCode());
  }
  log(format(text::kCardStateLog, c.device.c_str(), c.sn.c_str(), c.login.c_str(), c.zq.c_str()));
  return c;
}

std::string SignBridgeMethods::sign(int hashCode, const std::string& data) {
  std::string result;
  sign::CardComponent* card = parts_.card;
  if (card && parts_.session && card->start()) {
    card->selectReader(parts_.session->readerName());
    sign::CardLogin login = card->login(parts_.session->pin());
    if (login.ok()) {
      // A hash code outside 16 bits names no algorithm; the card refuses it rather than a cut one.
      if (hashCode >= 0 && hashCode <= UINT16_MAX)
        result = card->sign(static_cast<uint16_t>(hashCode), utf8ToAnsi(data)).value_or("");
    } else {
      parts_.session->cardLoginFailed();
    }
    card->logout();
    card->end();
  }
  log(format(text::kSignLog, hashCode, data.c_str(), result.c_str()));
  return result;
}

SignBridgeMethods::PreviousServers SignBridgeMethods::switchServers(int kind, const std::string& zq,
                                                                    const std::string& wf2,
                                                                    const std::string& account) {
  PreviousServers previous;
  SigningSession* s = parts_.session;
  if (!s) return previous;
  previous.zq = s->zqUrl();
  s->setZqUrl(zq);
  const std::string previousAccount = s->account();
  const std::string accountText = format(text::kAccountChange, previousAccount.c_str(), account.c_str());
  std::string wf2Text;
  if (kind == 0) {
    s->stopPersonalSigning(previousAccount);
  } else if (kind == 1) {
    previous.wf2 = s->wf2Url();
    s->setWf2Url(wf2);
    wf2Text = format(text::kWf2Change, previous.wf2.c_str(), wf2.c_str());
  }
  s->setAccount(account);
  log(format(text::kSwitchLog, previous.zq.c_str(), zq.c_str(), accountText.c_str(), wf2Text.c_str()));
  if (kind == 0) {
    std::string error;
    if (!s->serverLogin(error)) {
      s->setZqUrl(previous.zq);
      s->setAccount(previousAccount);
      log(format(text::kSwitchFailed, previous.zq.c_str(), error.c_str()));
    }
    s->startSigning(0);
    std::string host = s->zqUrl();
    if (size_t at = host.find(text::kCheckPage); at != std::string::npos)
      host.erase(at, std::string_view(text::kCheckPage).size());
    s->setTrayTooltip(
        format(text::kTooltip, host.c_str(), s->cardNumber().c_str(), s->account().c_str(), parts_.version.c_str()));
  } else if (kind == 1) {
    s->startSigning(1);
  }
  return previous;
}

}  // namespace qor::signbridge
