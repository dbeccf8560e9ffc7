#pragma once
// One owner per PKCS#11 resource: the loaded and initialised module, a session, a login. Each is
// released by the destructor of the object that acquired it, in reverse order of acquisition
// (a Login must end before its Session, a Session before its Module). Object handles are only valid
// inside their session, so whoever keeps one keeps it beside the Session it came from.
#include <p11-kit/pkcs11.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cardsmith::p11 {

// The CKR_ name of a result ("CKR_PIN_INCORRECT"), or its hexadecimal value.
std::string rvName(CK_RV rv);

class Module {
 public:
  // dlopen + C_GetFunctionList + C_Initialize. nullptr with a reason when the file is missing, is no
  // shared library, has no C_GetFunctionList or will not initialise.
  static std::unique_ptr<Module> load(const std::string& path, std::string& error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  CK_FUNCTION_LIST* fn() const { return fn_; }
  // The slot whose token has this serial number (blank padding ignored); nothing with rv set to
  // CKR_OK when no token has it, or to the failing call's result.
  std::optional<CK_SLOT_ID> slotWithSerial(std::string_view serial, CK_RV& rv);
  // The slot whose token has this label.
  std::optional<CK_SLOT_ID> slotWithLabel(std::string_view label, CK_RV& rv);
  CK_RV tokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO& info);

 private:
  Module() = default;
  template <class Match>
  std::optional<CK_SLOT_ID> findSlot(Match match, CK_RV& rv);
  void* library_ = nullptr;
  CK_FUNCTION_LIST* fn_ = nullptr;
  bool finalize_ = false;  // false when another user in this process initialised it first
};

class Session {
 public:
  static std::unique_ptr<Session> open(Module& module, CK_SLOT_ID slot, bool readWrite, CK_RV& rv);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  CK_SESSION_HANDLE handle() const { return handle_; }
  CK_FUNCTION_LIST* fn() const { return fn_; }
  CK_SLOT_ID slot() const { return slot_; }

  // Objects matching the template (at most 64).
  std::vector<CK_OBJECT_HANDLE> find(std::vector<CK_ATTRIBUTE> pattern, CK_RV& rv);
  CK_RV attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, std::string& value);
  CK_RV sign(CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key, std::string_view data, std::string& signature);
  CK_RV create(std::vector<CK_ATTRIBUTE> attributes, CK_OBJECT_HANDLE& object);

 private:
  Session() = default;
  CK_FUNCTION_LIST* fn_ = nullptr;
  CK_SESSION_HANDLE handle_ = 0;
  CK_SLOT_ID slot_ = 0;
};

class Login {
 public:
  // C_Login as the user. nullptr with rv on failure; CKR_USER_ALREADY_LOGGED_IN counts as logged in
  // (rv tells) but is not logged out again by this object, which did not log in.
  static std::unique_ptr<Login> login(Session& session, std::string_view pin, CK_RV& rv);
  ~Login();
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;

 private:
  Login() = default;
  Session* session_ = nullptr;
  bool logout_ = false;
};

// The text of a fixed-width, blank-padded token info field.
std::string paddedText(const CK_UTF8CHAR* field, size_t size);

}  // namespace cardsmith::p11
