#pragma once
// Cardsmith's work behind its hidden window: one handler per message, reading requests from the data
// area and writing answers back into it. Everything it acquires (the card connection, the PKCS#11
// module, session and login, the named areas of the certificate and the signature) is owned by this
// object and released by logout, by a new login, or at its end.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/cardsmith/pcsc_card.h"
#include "components/cardsmith/pkcs11.h"
#include "components/cardsmith/records.h"
#include "platform/named_objects.h"
#include "platform/window_messages.h"

namespace cardsmith {

// Where Cardsmith finds the PKCS#11 module: its profile, CARDSMITH/PKCS11_MODULE.
inline constexpr const char* kProfileSection = "CARDSMITH";
inline constexpr const char* kProfileModuleKey = "PKCS11_MODULE";
inline constexpr const char* kDefaultModule = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";

class Engine {
 public:
  // The data area is required; without a log area the log lines are dropped.
  Engine(long ownerPid, qor::SharedMemory& data, qor::SharedMemory* log, std::string modulePath);
  ~Engine();

  intptr_t handle(const qor::win::Message& message);
  bool ended() const { return ended_; }

 private:
  intptr_t selectReader(std::string_view request);
  intptr_t readCardNumber(std::string_view request);
  intptr_t login(std::string_view request);
  intptr_t certificateInfo();
  intptr_t sign(std::string_view request);
  intptr_t fetchLog();

  // Connects to the card when needed and reads its number; a failure result (0 = the card is there).
  uint32_t touchCard(std::string& errorText);
  // The card is still the one logged in to: asked of the service (cheap) or of the card itself.
  bool sameCardStillThere(bool askTheCard);
  uint32_t loadModule(std::string& errorText);
  void dropLogin();
  void dropCard();
  void answer(std::string_view record);
  void note(std::string text);  // a log line for the tool (UTF-8)

  long ownerPid_;
  qor::SharedMemory& data_;
  qor::SharedMemory* log_;
  std::string modulePath_;
  bool ended_ = false;
  std::vector<std::string> logLines_;
  unsigned signatures_ = 0;

  std::string reader_;
  std::unique_ptr<PcscCard> card_;
  std::string cardNumber_;
  // One login on the token: the session, the login in it and the key found in it, released together
  // (the login before its session). There only once the whole login has succeeded.
  struct TokenLogin {
    std::unique_ptr<p11::Session> session;
    std::unique_ptr<p11::Login> login;
    CK_OBJECT_HANDLE key = 0;  // valid while the session lives
  };
  // Declared in acquisition order: the login goes before the module.
  std::unique_ptr<p11::Module> module_;
  std::unique_ptr<TokenLogin> token_;
  std::string infoText_;
  std::unique_ptr<qor::SharedMemory> certificateArea_;
  std::unique_ptr<qor::SharedMemory> signatureArea_;
};

// The result for a PKCS#11 failure (see records.h).
uint32_t resultOf(CK_RV rv);
// The card status that goes with a wrong PIN, from the token's PIN flags.
uint16_t cardStatusOf(CK_FLAGS tokenFlags);

}  // namespace cardsmith
