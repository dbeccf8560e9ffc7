/*
 * Loads a PKCS#11 module with dlopen, fetches its function table and initialises it. Session and
 * Login reach the module only through the table pointer they copy when they are created, so the
 * Module must stay loaded until they are destroyed. Slot searches list the slots that hold a token
 * and compare blank-trimmed token fields.
 */
#include "components/cardsmith/pkcs11.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace cardsmith::p11 {

std::string rvName(CK_RV rv) {
  switch (rv) {
// Each listed constant becomes a case that returns its own name; any other value comes out in
// hexadecimal, so 4096 gives "0x1000".
#define QOR_RV(name) \
  case name:         \
    return #name;
    QOR_RV(CKR_OK)
    QOR_RV(CKR_GENERAL_ERROR)
    QOR_RV(CKR_FUNCTION_FAILED)
    QOR_RV(CKR_ARGUMENTS_BAD)
    QOR_RV(CKR_DEVICE_ERROR)
    QOR_RV(CKR_DEVICE_MEMORY)
    QOR_RV(CKR_DEVICE_REMOVED)
    QOR_RV(CKR_KEY_HANDLE_INVALID)
    QOR_RV(CKR_MECHANISM_INVALID)
    QOR_RV(CKR_OBJECT_HANDLE_INVALID)
    QOR_RV(CKR_PIN_INCORRECT)
    QOR_RV(CKR_PIN_INVALID)
    QOR_RV(CKR_PIN_LEN_RANGE)
    QOR_RV(CKR_PIN_EXPIRED)
    QOR_RV(CKR_PIN_LOCKED)
    QOR_RV(CKR_SESSION_CLOSED)
    QOR_RV(CKR_SESSION_HANDLE_INVALID)
    QOR_RV(CKR_TOKEN_NOT_PRESENT)
    QOR_RV(CKR_TOKEN_NOT_RECOGNIZED)
    QOR_RV(CKR_USER_ALREADY_LOGGED_IN)
    QOR_RV(CKR_USER_NOT_LOGGED_IN)
    QOR_RV(CKR_USER_PIN_NOT_INITIALIZED)
    QOR_RV(CKR_CRYPTOKI_NOT_INITIALIZED)
    QOR_RV(CKR_CRYPTOKI_ALREADY_INITIALIZED)
#undef QOR_RV
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(rv));
      return text;
    }
  }
}

std::string paddedText(const CK_UTF8CHAR* field, size_t size) {
  std::string text(reinterpret_cast<const char*>(field), size);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

std::unique_ptr<Module> Module::load(const std::string& path, std::string& error) {
  std::unique_ptr<Module> m(new Module);
  // RTLD_NOW binds every symbol at load, so a broken library fails here instead of at its first
  // call.
  m->library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m->library_) {
    const char* why = dlerror();
    error = why ? why : "dlopen failed";
    return nullptr;
  }
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m->library_, "C_GetFunctionList"));
  if (!getList) {
    error = "no C_GetFunctionList in " + path;
    return nullptr;
  }
  CK_RV rv = getList(&m->fn_);
  if (rv != CKR_OK || !m->fn_ || !m->fn_->C_Initialize) {
    error = "C_GetFunctionList: " + rvName(rv);
    // Clearing the table stops the dropped module's destructor from calling C_Finalize; the
    // destructor still unloads the library.
    m->fn_ = nullptr;
    return nullptr;
  }
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  rv = m->fn_->C_Initialize(&args);
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    error = "C_Initialize: " + rvName(rv);
    m->fn_ = nullptr;
    return nullptr;
  }
  // Only a load that did the initialising finalises; after CKR_CRYPTOKI_ALREADY_INITIALIZED,
  // C_Finalize would end another user's state.
  m->finalize_ = rv == CKR_OK;
  return m;
}

Module::~Module() {
  if (fn_ && finalize_) fn_->C_Finalize(nullptr);
  if (library_) dlclose(library_);
}

CK_RV Module::tokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO& info) {
  return fn_->C_GetTokenInfo(slot, &info);
}

template <class Match>
std::optional<CK_SLOT_ID> Module::findSlot(Match match, CK_RV& rv) {
  CK_ULONG count = 0;
  // The first call asks for the count and the second for the slots. CK_TRUE lists only slots with
  // a token present, and the count may shrink between the two calls, hence the resize.
  rv = fn_->C_GetSlotList(CK_TRUE, nullptr, &count);
  if (rv != CKR_OK) return std::nullopt;
  std::vector<CK_SLOT_ID> slots(count);
  rv = fn_->C_GetSlotList(CK_TRUE, slots.data(), &count);
  if (rv != CKR_OK) return std::nullopt;
  slots.resize(count);
  for (CK_SLOT_ID slot : slots) {
    CK_TOKEN_INFO info{};
    // A token that goes away between the list and the question is simply not the one.
    if (fn_->C_GetTokenInfo(slot, &info) == CKR_OK && match(info)) {
      // The first match in list order wins, so of two tokens with the same serial the first is
      // returned.
      rv = CKR_OK;
      return slot;
    }
  }
  // CKR_OK with no slot tells the caller that no token matched, as opposed to a failed listing.
  rv = CKR_OK;
  return std::nullopt;
}

std::optional<CK_SLOT_ID> Module::slotWithSerial(std::string_view serial, CK_RV& rv) {
  return findSlot(
      [&](const CK_TOKEN_INFO& info) { return paddedText(info.serialNumber, sizeof info.serialNumber) == serial; }, rv);
}

std::optional<CK_SLOT_ID> Module::slotWithLabel(std::string_view label, CK_RV& rv) {
  return findSlot([&](const CK_TOKEN_INFO& info) { return paddedText(info.label, sizeof info.label) == label; }, rv);
}

std::unique_ptr<Session> Session::open(Module& module, CK_SLOT_ID slot, bool readWrite, CK_RV& rv) {
  std::unique_ptr<Session> s(new Session);
  s->fn_ = module.fn();
  s->slot_ = slot;
  // PKCS#11 requires CKF_SERIAL_SESSION on every C_OpenSession.
  CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
  rv = s->fn_->C_OpenSession(slot, flags, nullptr, nullptr, &s->handle_);
  if (rv != CKR_OK) return nullptr;
  return s;
}

Session::~Session() {
  fn_->C_CloseSession(handle_);
}

std::vector<CK_OBJECT_HANDLE> Session::find(std::vector<CK_ATTRIBUTE> pattern, CK_RV& rv) {
  std::vector<CK_OBJECT_HANDLE> found;
  rv = fn_->C_FindObjectsInit(handle_, pattern.data(), pattern.size());
  if (rv != CKR_OK) return found;
  // One C_FindObjects call with room for 64 handles, so further matches are not returned. The
  // search is finalised even after a failure, and the first failing result is the one reported.
  CK_OBJECT_HANDLE objects[64];
  CK_ULONG count = 0;
  rv = fn_->C_FindObjects(handle_, objects, 64, &count);
  CK_RV finalRv = fn_->C_FindObjectsFinal(handle_);
  if (rv == CKR_OK) rv = finalRv;
  if (rv == CKR_OK) found.assign(objects, objects + count);
  return found;
}

CK_RV Session::attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, std::string& value) {
  // A first call with no buffer asks for the length; CK_UNAVAILABLE_INFORMATION there means the
  // value cannot be read, and it is reported as CKR_ATTRIBUTE_TYPE_INVALID.
  CK_ATTRIBUTE a{type, nullptr, 0};
  CK_RV rv = fn_->C_GetAttributeValue(handle_, object, &a, 1);
  if (rv != CKR_OK) return rv;
  if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return CKR_ATTRIBUTE_TYPE_INVALID;
  value.assign(a.ulValueLen, '\0');
  a.pValue = value.data();
  rv = fn_->C_GetAttributeValue(handle_, object, &a, 1);
  if (rv == CKR_OK) value.resize(a.ulValueLen);
  return rv;
}

CK_RV Session::sign(CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key, std::string_view data, std::string& signature) {
  // The mechanism carries no parameter.
  CK_MECHANISM m{mechanism, nullptr, 0};
  CK_RV rv = fn_->C_SignInit(handle_, &m, key);
  if (rv != CKR_OK) return rv;
  auto* in = reinterpret_cast<CK_BYTE*>(const_cast<char*>(data.data()));
  CK_ULONG length = 0;
  // The length query keeps the operation active; the second call ends it either way.
  rv = fn_->C_Sign(handle_, in, data.size(), nullptr, &length);
  if (rv != CKR_OK) return rv;
  // The buffer is sized by the query, then cut to the length the second call reports.
  signature.assign(length, '\0');
  rv = fn_->C_Sign(handle_, in, data.size(), reinterpret_cast<CK_BYTE*>(signature.data()), &length);
  if (rv == CKR_OK) signature.resize(length);
  return rv;
}

CK_RV Session::create(std::vector<CK_ATTRIBUTE> attributes, CK_OBJECT_HANDLE& object) {
  return fn_->C_CreateObject(handle_, attributes.data(), attributes.size(), &object);
}

std::unique_ptr<Login> Login::login(Session& session, std::string_view pin, CK_RV& rv) {
  // The PIN goes as bytes with its length, so it needs no terminator.
  rv = session.fn()->C_Login(session.handle(), CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())),
                             pin.size());
  if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return nullptr;
  std::unique_ptr<Login> l(new Login);
  l->session_ = &session;
  l->logout_ = rv == CKR_OK;
  return l;
}

Login::~Login() {
  // It goes through the session, which must still exist.
  if (logout_) session_->fn()->C_Logout(session_->handle());
}

}  // namespace cardsmith::p11
