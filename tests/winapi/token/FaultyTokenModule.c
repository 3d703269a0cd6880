/* SPDX-License-Identifier: Apache-2.0 */
/* A PKCS #11 module of the tests: every call goes to the module named by
 * TELKODA_TEST_TOKEN_TARGET (SoftHSM2), except that TELKODA_TEST_TOKEN_FAULT, read at each call,
 * makes it answer as a card that fails:
 *   pin-locked   C_Login answers CKR_PIN_LOCKED
 *   final-try    the token says that the next wrong PIN locks it (CKF_USER_PIN_FINAL_TRY)
 *   removed      C_Sign and C_SignFinal answer CKR_DEVICE_REMOVED (pulled out mid-signature)
 *   absent       no slot holds a token: CKR_TOKEN_NOT_PRESENT
 *   max-pin-8    the token takes PINs of at most 8 bytes (ulMaxPinLen)
 * telkoda_test_token_initializations() counts the calls of C_Initialize, so that a test sees how
 * often the module was set up in the process; each call of C_Login appends a line to the file
 * that TELKODA_TEST_TOKEN_LOGINS names, if any, so that a test sees which tries a token was
 * given, also by another process. Any other fault name changes nothing.
 * Only the few PKCS #11 declarations it needs are written out here. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef unsigned long CK_ULONG;
typedef CK_ULONG CK_RV;
typedef unsigned char CK_BBOOL;
typedef void (*CK_FUNCTION)(void);

#define CKR_OK 0x0UL
#define CKR_GENERAL_ERROR 0x5UL
#define CKR_DEVICE_REMOVED 0x32UL
#define CKR_PIN_LOCKED 0xA4UL
#define CKR_TOKEN_NOT_PRESENT 0xE0UL
#define CKF_TOKEN_PRESENT 0x1UL
#define CKF_USER_PIN_FINAL_TRY 0x20000UL

/* CK_FUNCTION_LIST: the version, then the 68 functions in the order of the standard. */
enum { kInitialize = 0, kGetSlotList = 4, kGetSlotInfo = 5, kGetTokenInfo = 6, kLogin = 18, kSign = 43,
       kSignFinal = 45, kFunctions = 68 };
typedef struct {
  unsigned char major, minor;
  CK_FUNCTION f[kFunctions];
} FunctionList;

typedef struct {
  unsigned char slotDescription[64], manufacturerID[32];
  CK_ULONG flags;
} SlotInfoHead;
typedef struct {
  unsigned char label[32], manufacturerID[32], model[16], serialNumber[16];
  CK_ULONG flags;
  CK_ULONG maxSessionCount, sessionCount, maxRwSessionCount, rwSessionCount;
  CK_ULONG maxPinLen, minPinLen;
} TokenInfoHead;

static FunctionList g_list;
static FunctionList* g_target;
static unsigned long g_initializations;

static int fault(const char* name) {
  const char* f = getenv("TELKODA_TEST_TOKEN_FAULT");
  return f != NULL && strcmp(f, name) == 0;
}

typedef CK_RV (*Initialize)(void*);
typedef CK_RV (*GetSlotList)(CK_BBOOL, CK_ULONG*, CK_ULONG*);
typedef CK_RV (*GetSlotInfo)(CK_ULONG, void*);
typedef CK_RV (*GetTokenInfo)(CK_ULONG, void*);
typedef CK_RV (*Login)(CK_ULONG, CK_ULONG, unsigned char*, CK_ULONG);
typedef CK_RV (*Sign)(CK_ULONG, unsigned char*, CK_ULONG, unsigned char*, CK_ULONG*);
typedef CK_RV (*SignFinal)(CK_ULONG, unsigned char*, CK_ULONG*);

static CK_RV initialize(void* arguments) {
  __atomic_add_fetch(&g_initializations, 1, __ATOMIC_SEQ_CST);
  return ((Initialize)g_target->f[kInitialize])(arguments);
}

__attribute__((visibility("default"))) unsigned long telkoda_test_token_initializations(void) {
  return __atomic_load_n(&g_initializations, __ATOMIC_SEQ_CST);
}

static CK_RV getSlotList(CK_BBOOL present, CK_ULONG* list, CK_ULONG* count) {
  if (present && fault("absent")) {
    *count = 0;
    return CKR_OK;
  }
  return ((GetSlotList)g_target->f[kGetSlotList])(present, list, count);
}

static CK_RV getSlotInfo(CK_ULONG slot, void* info) {
  CK_RV rv = ((GetSlotInfo)g_target->f[kGetSlotInfo])(slot, info);
  if (rv == CKR_OK && fault("absent")) ((SlotInfoHead*)info)->flags &= ~CKF_TOKEN_PRESENT;
  return rv;
}

static CK_RV getTokenInfo(CK_ULONG slot, void* info) {
  if (fault("absent")) return CKR_TOKEN_NOT_PRESENT;
  CK_RV rv = ((GetTokenInfo)g_target->f[kGetTokenInfo])(slot, info);
  if (rv == CKR_OK && fault("final-try")) ((TokenInfoHead*)info)->flags |= CKF_USER_PIN_FINAL_TRY;
  if (rv == CKR_OK && fault("max-pin-8")) ((TokenInfoHead*)info)->maxPinLen = 8;
  return rv;
}

static CK_RV login(CK_ULONG session, CK_ULONG user, unsigned char* pin, CK_ULONG length) {
  const char* logins = getenv("TELKODA_TEST_TOKEN_LOGINS");
  FILE* file = logins != NULL ? fopen(logins, "a") : NULL;
  if (file != NULL) {
    fputs("login\n", file);
    fclose(file);
  }
  if (fault("pin-locked")) return CKR_PIN_LOCKED;
  return ((Login)g_target->f[kLogin])(session, user, pin, length);
}

static CK_RV sign(CK_ULONG session, unsigned char* data, CK_ULONG length, unsigned char* out,
                  CK_ULONG* outLength) {
  if (fault("removed")) return CKR_DEVICE_REMOVED;
  return ((Sign)g_target->f[kSign])(session, data, length, out, outLength);
}

static CK_RV signFinal(CK_ULONG session, unsigned char* out, CK_ULONG* outLength) {
  if (fault("removed")) return CKR_DEVICE_REMOVED;
  return ((SignFinal)g_target->f[kSignFinal])(session, out, outLength);
}

__attribute__((visibility("default"))) CK_RV C_GetFunctionList(FunctionList** list) {
  if (list == NULL) return CKR_GENERAL_ERROR;
  if (g_target == NULL) {
    const char* path = getenv("TELKODA_TEST_TOKEN_TARGET");
    void* module = dlopen(path != NULL ? path : "/usr/lib/softhsm/libsofthsm2.so",
                          RTLD_NOW | RTLD_LOCAL);
    CK_RV (*get)(FunctionList**) =
        module != NULL ? (CK_RV(*)(FunctionList**))dlsym(module, "C_GetFunctionList") : NULL;
    if (get == NULL || get(&g_target) != CKR_OK) return CKR_GENERAL_ERROR;
    g_list = *g_target;
    g_list.f[kInitialize] = (CK_FUNCTION)initialize;
    g_list.f[kGetSlotList] = (CK_FUNCTION)getSlotList;
    g_list.f[kGetSlotInfo] = (CK_FUNCTION)getSlotInfo;
    g_list.f[kGetTokenInfo] = (CK_FUNCTION)getTokenInfo;
    g_list.f[kLogin] = (CK_FUNCTION)login;
    g_list.f[kSign] = (CK_FUNCTION)sign;
    g_list.f[kSignFinal] = (CK_FUNCTION)signFinal;
  }
  *list = &g_list;
  return CKR_OK;
}
