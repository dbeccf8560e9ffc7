// A PKCS#11 module in front of another (QOR_PIN_COUNTER_MODULE) that counts PIN tries as a card does:
// three wrong PINs lock it, a right one resets the count, and the token's PIN flags tell the count
// (COUNT_LOW after one wrong PIN, FINAL_TRY after two, LOCKED after three). The count lives in a file
// (QOR_PIN_COUNTER_FILE), so it outlasts the process, as a card's does.
//
// It can also hold a signature in the middle, as a slow card does: while a FIFO named
// QOR_PIN_COUNTER_FILE + ".sign-gate" exists, C_Sign marks that it began (".signing") and waits until
// a test opens and closes the gate's writing end.
#include <dlfcn.h>
#include <fcntl.h>
#include <p11-kit/pkcs11.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kTries = 3;
CK_FUNCTION_LIST ownList;
CK_FUNCTION_LIST* inner = nullptr;

int triesLeft() {
  int tries = kTries;
  if (FILE* f = std::fopen(std::getenv("QOR_PIN_COUNTER_FILE"), "r")) {
    if (std::fscanf(f, "%d", &tries) != 1) tries = kTries;
    std::fclose(f);
  }
  return tries;
}

void setTriesLeft(int tries) {
  if (FILE* f = std::fopen(std::getenv("QOR_PIN_COUNTER_FILE"), "w")) {
    std::fprintf(f, "%d\n", tries);
    std::fclose(f);
  }
}

CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG length) {
  if (user != CKU_USER) return inner->C_Login(session, user, pin, length);
  int tries = triesLeft();
  if (tries <= 0) return CKR_PIN_LOCKED;
  CK_RV rv = inner->C_Login(session, user, pin, length);
  if (rv == CKR_PIN_INCORRECT)
    setTriesLeft(tries - 1);
  else if (rv == CKR_OK)
    setTriesLeft(kTries);
  return rv;
}

CK_RV tokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  CK_RV rv = inner->C_GetTokenInfo(slot, info);
  if (rv != CKR_OK) return rv;
  info->flags &= ~(CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED);
  int tries = triesLeft();
  if (tries < kTries) info->flags |= CKF_USER_PIN_COUNT_LOW;
  if (tries == 1) info->flags |= CKF_USER_PIN_FINAL_TRY;
  if (tries <= 0) info->flags |= CKF_USER_PIN_LOCKED;
  return CKR_OK;
}

CK_RV sign(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG length, CK_BYTE* signature, CK_ULONG* signatureLength) {
  const std::string base = std::getenv("QOR_PIN_COUNTER_FILE");
  const std::string gate = base + ".sign-gate", marker = base + ".signing";
  // Only the call that signs waits, not the length query before it.
  if (signature && access(gate.c_str(), F_OK) == 0) {
    if (FILE* f = std::fopen(marker.c_str(), "w")) std::fclose(f);
    int fd = open(gate.c_str(), O_RDONLY);
    char buffer[16];
    while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
    }
    if (fd >= 0) close(fd);
  }
  return inner->C_Sign(session, data, length, signature, signatureLength);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
  if (!inner) {
    const char* path = std::getenv("QOR_PIN_COUNTER_MODULE");
    void* library = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    auto get = library ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList")) : nullptr;
    if (!get || get(&inner) != CKR_OK || !std::getenv("QOR_PIN_COUNTER_FILE")) return CKR_GENERAL_ERROR;
    ownList = *inner;
    ownList.C_Login = login;
    ownList.C_GetTokenInfo = tokenInfo;
    ownList.C_Sign = sign;
  }
  *list = &ownList;
  return CKR_OK;
}
