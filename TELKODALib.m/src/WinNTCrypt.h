// SPDX-License-Identifier: Apache-2.0
// The crypt service on the Windows CryptoAPI: a key derived from a password for encryption in
// place, detached PKCS #7 signing with a certificate of the current user's personal store, and
// verification of such signatures with a verdict and a description of the signer.
//
// The application registers the class with rxInit, makes objects through the runtime class and
// removes the class with rxUninit. One object is used by one thread at a time; only its
// reference count is safe to change from several threads.
#ifndef WIN_NT_CRYPT_H
#define WIN_NT_CRYPT_H

#include "OdCrypt.h"
#include "OdLinkedArray.h"
#include "OdRxClass.h"
#include "TELKODALibExport.h"

#include <cstdint>

class TELKODALIB_EXPORT OdWinNTCrypt : public OdCrypt {
 public:
  // Registers the runtime class "OdWinNTCrypt" under OdCrypt; a second registration is
  // reported and raises OdError(eAlreadyInitialized).
  static void rxInit();
  static void rxInit(AppNameChangeFuncPtr pAppNameChangeCallback);
  // Removes the runtime class; without a registration it is reported and raises
  // OdError(eNotInitializedYet).
  static void rxUninit();
  static OdRxClass* desc();
  // A new object holding one reference.
  static OdRxObjectPtr pseudoConstructor();
  // A new object made through the registered runtime class.
  static OdSmartPtr<OdWinNTCrypt> createObject();
  // The object's queryX for this class, or null for a null object; never raises. While the
  // class is not registered the class asked for is null, which the object reports.
  static OdSmartPtr<OdWinNTCrypt> cast(const OdRxObject* pObj);

  OdWinNTCrypt();
  ~OdWinNTCrypt() override;

  OdRxObject* queryX(const OdRxClass* pClass) const override;
  OdRxClass* isA() const override;

  bool initialize(const OdSecurityParams& params) override;
  bool encryptData(OdUInt8* buffer, OdUInt32 length) override;
  bool decryptData(OdUInt8* buffer, OdUInt32 length) override;
  bool digitalSignatureModeLaunched() override;
  // Keeps a reference to the chunk's buffer; its bytes are not copied.
  void appendDataToProcessSignature(const OdBinaryData& chunk) override;
  bool signData(const OdSecurityParams& params, OdBinaryData& signature) override;
  void verifyDataSignature(const OdBinaryData& signature, OdString& verdict,
                           OdSignatureDescriptionData* pDescription) override;

  // Releases the CryptoAPI handles, resets the signature mode and empties the chunk list.
  void clear();

  // The chunks that signing and verifying cover, in order of appending.
  const OdLinkedArray<OdBinaryData>& signatureData() const { return m_signatureData; }

 private:
  // Whether the certificate named by subject, issuer and serial is in the personal store and
  // its chain can be built; the chain's error status when it can.
  static bool testSigningCertificate(const OdString& subject, const OdString& issuer,
                                     const OdString& serial, OdUInt32& errorStatus);

  static OdRxClass* g_pDesc;

  // CryptoAPI handles (HCRYPTPROV, HCRYPTHASH, HCRYPTKEY); 0 = none.
  std::uintptr_t m_hProvider = 0;
  std::uintptr_t m_hHash = 0;
  std::uintptr_t m_hKey = 0;
  bool m_bSignatureMode = false;
  OdLinkedArray<OdBinaryData> m_signatureData{16};
};

typedef OdSmartPtr<OdWinNTCrypt> OdWinNTCryptPtr;

#endif  // WIN_NT_CRYPT_H
