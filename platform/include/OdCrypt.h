// SPDX-License-Identifier: Apache-2.0
// The platform's cryptographic services: password-key encryption in place, detached signing of
// data chunks and verification of such signatures. A module supplies the implementation.
#ifndef OD_CRYPT_H
#define OD_CRYPT_H

#include "OdArray.h"
#include "OdString.h"
#include "RxObject.h"

// What the platform asks of a crypt object when it initialises it.
struct OdSecurityParams {
  enum Flags : OdUInt32 {
    kEncryptData = 0x01,   // derive a key from the password
    kEncryptProps = 0x02,  // also asks for the key
    kSignData = 0x10       // test the signing certificate
  };

  OdUInt32 nFlags = 0;
  OdString password;        // secret: never logged or shown
  OdUInt32 nProvType = 0;   // provider type, passed to the provider unchanged
  OdString provName;        // provider name
  OdUInt32 nAlgId = 0;      // algorithm identifier of the key
  OdUInt32 nKeyLength = 0;  // key length in bits
  OdString sCertSubject;    // a part of the signing certificate's subject name
  OdString sCertIssuer;     // the issuer's simple display name
  OdString sCertSerialNum;  // serial in lower-case hexadecimal, most significant byte first
};

// The signer of a verified signature, as the crypt object describes it. Fields the verification
// does not reach keep what the caller put there.
struct OdSignatureDescriptionData {
  OdUInt32 nFlags = 0;        // the caller's own; the crypt object never writes it
  OdString sCertSubject;      // subject's simple display name
  OdString sCertIssuer;       // issuer's simple display name
  OdString sCertSerialNum;    // lower-case hexadecimal, most significant byte first
  OdString sCertValidFrom;    // long date in the user's locale
  OdString sCertValidTo;      // long date in the user's locale
  OdString sComments;         // the text after the time stamp in the signer's attribute
  OdString sTimeStamp;        // "a/b/c d:e:f" from the signer's attribute
  OdString sTimeStampSource;  // the seventh field of the signer's time-stamp text
};

class PLATFORM_EXPORT OdCrypt : public OdRxObject {
  ODRX_DECLARE_MEMBERS(OdCrypt);

 public:
  // Resets the object, then derives a key and tests the signing certificate as asked.
  virtual bool initialize(const OdSecurityParams& params) = 0;
  // Transform the buffer in place; its length stays the same.
  virtual bool encryptData(OdUInt8* buffer, OdUInt32 length) = 0;
  virtual bool decryptData(OdUInt8* buffer, OdUInt32 length) = 0;
  // True when initialize found a usable signing certificate. The platform's body says false.
  virtual bool digitalSignatureModeLaunched();
  // Adds a chunk to the data that the next signData or verifyDataSignature covers.
  virtual void appendDataToProcessSignature(const OdBinaryData& chunk) = 0;
  // A detached signature over the chunks in order of appending.
  virtual bool signData(const OdSecurityParams& params, OdBinaryData& signature) = 0;
  // Always sets the verdict; fills the description when one is given.
  virtual void verifyDataSignature(const OdBinaryData& signature, OdString& verdict,
                                   OdSignatureDescriptionData* pDescription) = 0;
};
typedef OdSmartPtr<OdCrypt> OdCryptPtr;

#endif  // OD_CRYPT_H
