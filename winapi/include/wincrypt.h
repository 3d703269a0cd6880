// SPDX-License-Identifier: Apache-2.0
// CryptoAPI names for POSIX: providers, hashes, keys, certificates and their
// stores, signed messages and certificate chains, with the documented Win32
// types, constants, structure layouts and signatures.
#ifndef TELKODA_WINAPI_WINCRYPT_H
#define TELKODA_WINAPI_WINCRYPT_H

#include <windows.h>

// ---------------------------------------------------------------------------
// Handles and identifiers
// ---------------------------------------------------------------------------
typedef unsigned int ALG_ID;
// Providers, keys and hashes are all the same pointer-sized integer here, so the compiler accepts
// a key where a hash or a provider is expected. Check the argument order by hand in calls such as
// CryptDeriveKey, which takes a provider, an algorithm and a hash one after the other.
typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef ULONG_PTR HCRYPTPROV_LEGACY;
// One parameter type carries either a CryptoAPI provider or a CNG key. The handle doesn't say
// which it is. The key spec that travels with it does: CERT_NCRYPT_KEY_SPEC marks a CNG key, while
// AT_KEYEXCHANGE or AT_SIGNATURE marks a provider.
typedef ULONG_PTR HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;
typedef ULONG_PTR NCRYPT_KEY_HANDLE;
// A plain void pointer, so any pointer to a non-const object converts to it silently. Passing a
// CERT_INFO or a message handle where a store is wanted compiles without a warning.
typedef void* HCERTSTORE;
typedef void* HCRYPTMSG;
typedef HANDLE HCERTCHAINENGINE;

// ---------------------------------------------------------------------------
// Error codes
// ---------------------------------------------------------------------------
#define NTE_BAD_UID _HRESULT_TYPEDEF_(0x80090001L)
// These values follow the HRESULT layout: the top bit marks failure, the next part is the facility
// and the low 16 bits are the code. 0x80090002 is therefore facility 9, code 2. The functions
// below return only BOOL, a handle or a count, so the reason for a failure is fetched separately
// with GetLastError.
#define NTE_BAD_HASH _HRESULT_TYPEDEF_(0x80090002L)
#define NTE_BAD_KEY _HRESULT_TYPEDEF_(0x80090003L)
#define NTE_BAD_LEN _HRESULT_TYPEDEF_(0x80090004L)
#define NTE_BAD_DATA _HRESULT_TYPEDEF_(0x80090005L)
#define NTE_BAD_SIGNATURE _HRESULT_TYPEDEF_(0x80090006L)
#define NTE_BAD_VER _HRESULT_TYPEDEF_(0x80090007L)
#define NTE_BAD_ALGID _HRESULT_TYPEDEF_(0x80090008L)
#define NTE_BAD_FLAGS _HRESULT_TYPEDEF_(0x80090009L)
#define NTE_BAD_TYPE _HRESULT_TYPEDEF_(0x8009000AL)
#define NTE_BAD_KEY_STATE _HRESULT_TYPEDEF_(0x8009000BL)
#define NTE_BAD_HASH_STATE _HRESULT_TYPEDEF_(0x8009000CL)
#define NTE_NO_KEY _HRESULT_TYPEDEF_(0x8009000DL)
#define NTE_NO_MEMORY _HRESULT_TYPEDEF_(0x8009000EL)
#define NTE_EXISTS _HRESULT_TYPEDEF_(0x8009000FL)
#define NTE_PERM _HRESULT_TYPEDEF_(0x80090010L)
#define NTE_NOT_FOUND _HRESULT_TYPEDEF_(0x80090011L)
#define NTE_BAD_PROVIDER _HRESULT_TYPEDEF_(0x80090013L)
#define NTE_BAD_PROV_TYPE _HRESULT_TYPEDEF_(0x80090014L)
#define NTE_BAD_PUBLIC_KEY _HRESULT_TYPEDEF_(0x80090015L)
#define NTE_BAD_KEYSET _HRESULT_TYPEDEF_(0x80090016L)
#define NTE_PROV_TYPE_NOT_DEF _HRESULT_TYPEDEF_(0x80090017L)
#define NTE_KEYSET_NOT_DEF _HRESULT_TYPEDEF_(0x80090019L)
#define NTE_PROV_TYPE_NO_MATCH _HRESULT_TYPEDEF_(0x8009001BL)
#define NTE_PROVIDER_DLL_FAIL _HRESULT_TYPEDEF_(0x8009001DL)
#define NTE_BAD_KEYSET_PARAM _HRESULT_TYPEDEF_(0x8009001FL)
#define NTE_FAIL _HRESULT_TYPEDEF_(0x80090020L)
#define NTE_SILENT_CONTEXT _HRESULT_TYPEDEF_(0x80090022L)
#define NTE_SYS_ERR _HRESULT_TYPEDEF_(0x80090021L)

// These share facility 9 with the NTE codes and differ in the low word: 0x1xxx for messages,
// 0x2xxx for stores, names and revocation, 0x3xxx for ASN.1. CRYPT_E_HASH_VALUE, 0x80091007, is
// facility 9 with code 0x1007.
#define CRYPT_E_MSG_ERROR _HRESULT_TYPEDEF_(0x80091001L)
#define CRYPT_E_UNKNOWN_ALGO _HRESULT_TYPEDEF_(0x80091002L)
#define CRYPT_E_OID_FORMAT _HRESULT_TYPEDEF_(0x80091003L)
#define CRYPT_E_INVALID_MSG_TYPE _HRESULT_TYPEDEF_(0x80091004L)
#define CRYPT_E_UNEXPECTED_ENCODING _HRESULT_TYPEDEF_(0x80091005L)
#define CRYPT_E_AUTH_ATTR_MISSING _HRESULT_TYPEDEF_(0x80091006L)
#define CRYPT_E_HASH_VALUE _HRESULT_TYPEDEF_(0x80091007L)
#define CRYPT_E_INVALID_INDEX _HRESULT_TYPEDEF_(0x80091008L)
#define CRYPT_E_SIGNER_NOT_FOUND _HRESULT_TYPEDEF_(0x8009100EL)
#define CRYPT_E_ATTRIBUTES_MISSING _HRESULT_TYPEDEF_(0x8009100FL)
#define CRYPT_E_STREAM_MSG_NOT_READY _HRESULT_TYPEDEF_(0x80091010L)
#define CRYPT_E_BAD_LEN _HRESULT_TYPEDEF_(0x80092001L)
#define CRYPT_E_BAD_ENCODE _HRESULT_TYPEDEF_(0x80092002L)
#define CRYPT_E_FILE_ERROR _HRESULT_TYPEDEF_(0x80092003L)
#define CRYPT_E_NOT_FOUND _HRESULT_TYPEDEF_(0x80092004L)
#define CRYPT_E_EXISTS _HRESULT_TYPEDEF_(0x80092005L)
#define CRYPT_E_NO_PROVIDER _HRESULT_TYPEDEF_(0x80092006L)
#define CRYPT_E_SELF_SIGNED _HRESULT_TYPEDEF_(0x80092007L)
#define CRYPT_E_DELETED_PREV _HRESULT_TYPEDEF_(0x80092008L)
#define CRYPT_E_NO_MATCH _HRESULT_TYPEDEF_(0x80092009L)
#define CRYPT_E_UNEXPECTED_MSG_TYPE _HRESULT_TYPEDEF_(0x8009200AL)
#define CRYPT_E_NO_KEY_PROPERTY _HRESULT_TYPEDEF_(0x8009200BL)
#define CRYPT_E_BAD_MSG _HRESULT_TYPEDEF_(0x8009200DL)
#define CRYPT_E_NO_SIGNER _HRESULT_TYPEDEF_(0x8009200EL)
#define CRYPT_E_PENDING_CLOSE _HRESULT_TYPEDEF_(0x8009200FL)
// By value this belongs to the message group above (0x80091xxx), although it stands among the
// 0x80092xxx codes.
#define CRYPT_E_CONTROL_TYPE _HRESULT_TYPEDEF_(0x8009100CL)
#define TRUST_E_TIME_STAMP _HRESULT_TYPEDEF_(0x80096005L)
// The revocation codes from here on serve twice: as a last error and as the dwRevocationResult of
// a CERT_REVOCATION_INFO. CRYPT_E_REVOKED is a definite answer about the certificate, while
// CRYPT_E_NO_REVOCATION_CHECK and CRYPT_E_REVOCATION_OFFLINE say that no answer was reached.
// Callers should keep these two cases apart.
#define CRYPT_E_REVOKED _HRESULT_TYPEDEF_(0x80092010L)
#define CRYPT_E_NO_REVOCATION_DLL _HRESULT_TYPEDEF_(0x80092011L)
#define CRYPT_E_NO_REVOCATION_CHECK _HRESULT_TYPEDEF_(0x80092012L)
#define CRYPT_E_REVOCATION_OFFLINE _HRESULT_TYPEDEF_(0x80092013L)
#define CRYPT_E_NOT_IN_REVOCATION_DATABASE _HRESULT_TYPEDEF_(0x80092014L)
#define CRYPT_E_ASN1_ERROR _HRESULT_TYPEDEF_(0x80093100L)
#define CRYPT_E_ASN1_INTERNAL _HRESULT_TYPEDEF_(0x80093101L)
#define CRYPT_E_ASN1_EOD _HRESULT_TYPEDEF_(0x80093102L)
#define CRYPT_E_ASN1_CORRUPT _HRESULT_TYPEDEF_(0x80093103L)
#define CRYPT_E_ASN1_LARGE _HRESULT_TYPEDEF_(0x80093104L)
#define CRYPT_E_ASN1_BADTAG _HRESULT_TYPEDEF_(0x8009310BL)
#define CRYPT_E_ASN1_BADPDU _HRESULT_TYPEDEF_(0x80093108L)
#define CRYPT_E_ASN1_BADARGS _HRESULT_TYPEDEF_(0x80093109L)
#define CRYPT_E_ASN1_NOEOD _HRESULT_TYPEDEF_(0x80093202L)
#define CRYPT_E_INVALID_NUMERIC_STRING _HRESULT_TYPEDEF_(0x80092020L)
#define CRYPT_E_INVALID_PRINTABLE_STRING _HRESULT_TYPEDEF_(0x80092021L)
#define CRYPT_E_INVALID_X500_STRING _HRESULT_TYPEDEF_(0x80092023L)
#define CRYPT_E_NOT_CHAR_STRING _HRESULT_TYPEDEF_(0x80092024L)

// ---------------------------------------------------------------------------
// Providers
// ---------------------------------------------------------------------------
#define PROV_RSA_FULL 1
// The type goes into dwProvType of CryptAcquireContextW and must agree with the provider name
// given beside it; NTE_PROV_TYPE_NO_MATCH is the code for a pair that disagrees.
#define PROV_RSA_SIG 2
#define PROV_DSS 3
#define PROV_RSA_SCHANNEL 12
// On Windows this is the RSA provider type that offers AES and the SHA-2 hashes; a context of type
// PROV_RSA_FULL does not know CALG_SHA_256 or CALG_AES_256.
#define PROV_RSA_AES 24

// The names are char16_t literals because a Win32 wide character has 16 bits, while wchar_t on
// POSIX systems usually has 32. Code that passes an L"..." literal to one of the W functions would
// hand over a different type.
#define MS_DEF_PROV_W u"Microsoft Base Cryptographic Provider v1.0"
#define MS_ENHANCED_PROV_W u"Microsoft Enhanced Cryptographic Provider v1.0"
#define MS_STRONG_PROV_W u"Microsoft Strong Cryptographic Provider"
#define MS_ENH_RSA_AES_PROV_W u"Microsoft Enhanced RSA and AES Cryptographic Provider"
// The same name with a suffix, and so a different string: code that recognises the AES provider by
// comparing names has to compare with both.
#define MS_ENH_RSA_AES_PROV_XP_W \
  u"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)"
#define MS_DEF_PROV MS_DEF_PROV_W
#define MS_ENHANCED_PROV MS_ENHANCED_PROV_W
#define MS_STRONG_PROV MS_STRONG_PROV_W
#define MS_ENH_RSA_AES_PROV MS_ENH_RSA_AES_PROV_W

// This value fills the top four bits at once, so test it with (flags & CRYPT_VERIFYCONTEXT) ==
// CRYPT_VERIFYCONTEXT rather than for nonzero. The flags below use low bits and can be combined
// with it: with CRYPT_SILENT the result is 0xF0000040. It asks for a context without a persistent
// key container, which is enough for hashing and random bytes.
#define CRYPT_VERIFYCONTEXT 0xF0000000
#define CRYPT_NEWKEYSET 0x00000008
// With this flag CryptAcquireContextW deletes the named container, keys included, instead of
// opening it. The call yields no usable handle, so there is nothing to release afterwards.
#define CRYPT_DELETEKEYSET 0x00000010
#define CRYPT_MACHINE_KEYSET 0x00000020
#define CRYPT_SILENT 0x00000040

// A key container can hold one key pair of each kind, and this number picks one. It is the
// dwKeySpec of CryptGetUserKey, CryptExportPublicKeyInfo and CRYPT_KEY_PROV_INFO, and CryptGenKey
// also takes it in place of an algorithm.
#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2

// ---------------------------------------------------------------------------
// Algorithm identifiers
// ---------------------------------------------------------------------------
#define ALG_CLASS_SIGNATURE (1 << 13)
// The class occupies bits 13 to 15 of an ALG_ID, so 3 << 13 is 0x6000, the leading digit that the
// cipher identifiers below share.
#define ALG_CLASS_DATA_ENCRYPT (3 << 13)
#define ALG_CLASS_HASH (4 << 13)
#define ALG_CLASS_KEY_EXCHANGE (5 << 13)
// Masks with 0xE000 to keep the class alone. CALG_SHA_256, 0x800c, gives 0x8000, which is
// ALG_CLASS_HASH; CALG_AES_256, 0x6610, gives 0x6000, which is ALG_CLASS_DATA_ENCRYPT. Compare the
// result with the ALG_CLASS_ values, which are already shifted.
#define GET_ALG_CLASS(x) ((x) & (7 << 13))

#define CALG_MD5 0x00008003
#define CALG_SHA1 0x00008004
#define CALG_SHA CALG_SHA1
#define CALG_SHA_256 0x0000800c
#define CALG_SHA_384 0x0000800d
#define CALG_SHA_512 0x0000800e
// The two RSA identifiers have the same low 13 bits (0x0400) and differ only in their class:
// signature for 0x2400, key exchange for 0xa400. Code that strips the class can't tell them apart.
#define CALG_RSA_SIGN 0x00002400
#define CALG_RSA_KEYX 0x0000a400
#define CALG_DES 0x00006601
#define CALG_RC2 0x00006602
#define CALG_3DES 0x00006603
#define CALG_3DES_112 0x00006609
#define CALG_AES_128 0x0000660e
#define CALG_AES_192 0x0000660f
#define CALG_AES_256 0x00006610
#define CALG_AES 0x00006611
// RC4 is a stream cipher: its output is as long as its input and it has no block padding. That is
// why its identifier has 0x0800 where the block ciphers above have 0x0600.
#define CALG_RC4 0x00006801

// ---------------------------------------------------------------------------
// Hashes and keys
// ---------------------------------------------------------------------------
#define HP_ALGID 0x0001
// Reading the value finishes the hash. Further CryptHashData calls on the same handle then fail
// with NTE_BAD_HASH_STATE, so add all the data first. HP_HASHSIZE gives the length in bytes as a
// DWORD, 32 for SHA-256, and can be used to size the buffer.
#define HP_HASHVAL 0x0002
#define HP_HASHSIZE 0x0004

// These are numbers that select one parameter, not bits to combine. The lengths are in bits,
// unlike HP_HASHSIZE: an AES-256 key reports 128 for KP_BLOCKLEN and 256 for KP_KEYLEN, so divide
// by 8 before sizing a buffer.
#define KP_IV 1
#define KP_SALT 2
#define KP_PADDING 3
#define KP_MODE 4
#define KP_MODE_BITS 5
#define KP_PERMISSIONS 6
#define KP_ALGID 7
#define KP_BLOCKLEN 8
#define KP_KEYLEN 9
#define KP_EFFECTIVE_KEYLEN 19

#define PKCS5_PADDING 1
#define CRYPT_MODE_CBC 1

// These flags stay in the low 16 bits because CryptGenKey reads the upper 16 as the key length in
// bits. An exportable 2048-bit key is (2048 << 16) | CRYPT_EXPORTABLE, or 0x08000001; an upper
// half of zero asks for the provider's default length.
#define CRYPT_EXPORTABLE 0x00000001
#define CRYPT_USER_PROTECTED 0x00000002
#define CRYPT_CREATE_SALT 0x00000004
#define CRYPT_UPDATE_KEY 0x00000008
#define CRYPT_NO_SALT 0x00000010
#define CRYPT_PREGEN 0x00000040
#define CRYPT_ARCHIVABLE 0x00004000

// The start of the provider calls: the handle written to phProv is needed by CryptCreateHash,
// CryptGenKey and CryptDeriveKey. Each acquired handle needs its own CryptReleaseContext.
WINAPI_EXPORT BOOL WINAPI CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer,
                                               LPCWSTR szProvider, DWORD dwProvType, DWORD dwFlags);
// Call this last, after CryptDestroyHash and CryptDestroyKey, since hashes and keys made from a
// provider handle aren't usable once it is released.
WINAPI_EXPORT BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
WINAPI_EXPORT BOOL WINAPI CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer);
// The order is create, CryptHashData as often as needed, CryptGetHashParam with HP_HASHVAL, then
// CryptDestroyHash. hKey serves keyed hashes and is 0 for plain ones such as SHA-256.
WINAPI_EXPORT BOOL WINAPI CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey,
                                          DWORD dwFlags, HCRYPTHASH* phHash);
// Successive calls act as one call over the joined bytes: hashing "ab" and then "c" gives the hash
// of "abc". The length is a DWORD, so input of 4 GiB or more has to be fed in several calls.
WINAPI_EXPORT BOOL WINAPI CryptHashData(HCRYPTHASH hHash, CONST BYTE* pbData, DWORD dwDataLen,
                                        DWORD dwFlags);
// Sizes work in two steps here and in many functions below. A null data pointer asks for the
// needed size through the length pointer, and a second call fills the buffer. The length is input
// as well as output, so set it to the buffer's capacity before each filling call; a buffer that is
// too small fails with ERROR_MORE_DATA.
WINAPI_EXPORT BOOL WINAPI CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData,
                                            DWORD* pdwDataLen, DWORD dwFlags);
WINAPI_EXPORT BOOL WINAPI CryptDestroyHash(HCRYPTHASH hHash);
// The key is computed from the hash value, so the same data, hash algorithm and cipher give the
// same key again. This also finishes hBaseData, which takes no more data afterwards. CryptGenKey,
// by contrast, makes a random key.
WINAPI_EXPORT BOOL WINAPI CryptDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData,
                                         DWORD dwFlags, HCRYPTKEY* phKey);
WINAPI_EXPORT BOOL WINAPI CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags,
                                      HCRYPTKEY* phKey);
WINAPI_EXPORT BOOL WINAPI CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
WINAPI_EXPORT BOOL WINAPI CryptDestroyKey(HCRYPTKEY hKey);
// Encrypts in place: *pdwDataLen is the plaintext length going in and the ciphertext length coming
// out, while dwBufLen is the whole capacity of pbData. Padding adds at least one byte on the final
// call, so with AES 20 bytes become 32 and 16 bytes also become 32. Pieces before the final one,
// with Final FALSE, must be whole multiples of the block size.
WINAPI_EXPORT BOOL WINAPI CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags,
                                       BYTE* pbData, DWORD* pdwDataLen, DWORD dwBufLen);
// There is no capacity parameter because the plaintext is no longer than the ciphertext. The final
// call checks and removes the padding, so 32 bytes may shrink to 20. A wrong key usually shows up
// there as NTE_BAD_DATA, but padding can match by chance, so success doesn't prove that the key or
// the data is right.
WINAPI_EXPORT BOOL WINAPI CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags,
                                       BYTE* pbData, DWORD* pdwDataLen);
WINAPI_EXPORT BOOL WINAPI CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData,
                                           DWORD* pdwDataLen, DWORD dwFlags);

// ---------------------------------------------------------------------------
// Blobs, names, certificates
// ---------------------------------------------------------------------------
#define X509_ASN_ENCODING 0x00000001
// The message encoding sits in the upper half and the certificate encoding in the lower, so one
// DWORD can name both: X509_ASN_ENCODING | PKCS_7_ASN_ENCODING is 0x00010001, the usual value for
// the message calls.
#define PKCS_7_ASN_ENCODING 0x00010000
#define CRYPT_ASN_ENCODING X509_ASN_ENCODING

// A single structure under many names: an encoded name, a hash and a serial number are the same
// type to the compiler, and only the field's name tells what the bytes are. The blob is just a
// length and a pointer. It doesn't own its bytes, and they aren't NUL-terminated.
typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CRYPT_UINT_BLOB, *PCRYPT_UINT_BLOB, CRYPT_OBJID_BLOB,
    *PCRYPT_OBJID_BLOB, CERT_NAME_BLOB, *PCERT_NAME_BLOB, CERT_RDN_VALUE_BLOB,
    *PCERT_RDN_VALUE_BLOB, CERT_BLOB, *PCERT_BLOB, CRL_BLOB, *PCRL_BLOB, DATA_BLOB, *PDATA_BLOB,
    CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB, CRYPT_HASH_BLOB, *PCRYPT_HASH_BLOB, CRYPT_DIGEST_BLOB,
    *PCRYPT_DIGEST_BLOB, CRYPT_DER_BLOB, *PCRYPT_DER_BLOB, CRYPT_ATTR_BLOB, *PCRYPT_ATTR_BLOB;

// An ASN.1 BIT STRING, whose length need not be a whole number of bytes. cUnusedBits, 0 to 7,
// counts the low bits of the last byte that don't belong to the value. A key usage of certificate
// signing plus CRL signing is the single byte 0x06 with cUnusedBits 1. For public keys and
// signatures it is 0.
typedef struct _CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

// Parameters holds further DER whose meaning depends on the algorithm. For an elliptic curve key
// it names the curve, so comparing pszObjId alone does not show that two keys are of the same
// kind.
typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

// Value is the DER found inside the extension's OCTET STRING, not yet parsed; CryptDecodeObject
// turns it into a structure. When fCritical is set, X.509 requires a verifier that doesn't
// understand the extension to reject the certificate.
typedef struct _CERT_EXTENSION {
  LPSTR pszObjId;
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;
typedef const CERT_EXTENSION* PCCERT_EXTENSION;

typedef struct _CERT_EXTENSIONS {
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CERT_EXTENSIONS, *PCERT_EXTENSIONS;

// Encoded versions count from zero: an X.509 version 3 certificate has dwVersion 2. Extensions
// exist only from version 3 on, so a certificate that carries them needs CERT_V3.
#define CERT_V1 0
#define CERT_V2 1
#define CERT_V3 2

// The decoded form of a certificate. Issuer and Subject remain encoded names, which CertNameToStrW
// can turn into text. Inside a CERT_CONTEXT the pointers here refer to memory that the context
// keeps, so they end with it. The structure is also the input for making a certificate, through
// X509_CERT_TO_BE_SIGNED.
typedef struct _CERT_INFO {
  DWORD dwVersion;
  // The DER bytes 01 02 03 are stored here as 03 02 01. To show the number in its usual form, walk
  // pbData from cbData - 1 down to 0.
  CRYPT_INTEGER_BLOB SerialNumber;  // least significant byte first
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  // UTC, in units of 100 nanoseconds since 1601. Both ends of the period are part of it.
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

// How a signed message names a signer's certificate.
typedef struct _CERT_ISSUER_SERIAL_NUMBER {
  CERT_NAME_BLOB Issuer;
  CRYPT_INTEGER_BLOB SerialNumber;  // least significant byte first
} CERT_ISSUER_SERIAL_NUMBER, *PCERT_ISSUER_SERIAL_NUMBER;

// dwIdChoice decides which member of the union is valid and must be read first. KeyId and HashId
// have the same type and place, so mixing up choices 2 and 3 reads plausible bytes with the wrong
// meaning.
typedef struct _CERT_ID {
  DWORD dwIdChoice;
  union {
    CERT_ISSUER_SERIAL_NUMBER IssuerSerialNumber;
    CRYPT_HASH_BLOB KeyId;
    CRYPT_HASH_BLOB HashId;
  };
} CERT_ID, *PCERT_ID;
typedef const CERT_ID* PCCERT_ID;

#define CERT_ID_ISSUER_SERIAL_NUMBER 1
#define CERT_ID_KEY_IDENTIFIER 2
#define CERT_ID_SHA1_HASH 3

// A reference-counted object, handled as PCCERT_CONTEXT and not to be changed by callers.
// CertDuplicateCertificateContext adds a reference and CertFreeCertificateContext drops one.
// pCertInfo is the parsed view of the cbCertEncoded bytes at pbCertEncoded, and both last as long
// as the context. Copying the structure itself takes no reference.
typedef struct _CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

// An entry names a revoked certificate by serial number alone, which is unique only within one
// issuer. An entry therefore says something about a certificate only if the CRL's issuer is also
// the certificate's. The reason, if given, is an extension with szOID_CRL_REASON_CODE.
typedef struct _CRL_ENTRY {
  CRYPT_INTEGER_BLOB SerialNumber;  // least significant byte first
  FILETIME RevocationDate;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CRL_ENTRY, *PCRL_ENTRY;

typedef struct _CRL_INFO {
  DWORD dwVersion;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME ThisUpdate;
  // Check for zero before comparing with the current time, or a list without this date looks as if
  // it had expired in 1601.
  FILETIME NextUpdate;  // zero when the list names none
  DWORD cCRLEntry;
  PCRL_ENTRY rgCRLEntry;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CRL_INFO, *PCRL_INFO;

typedef struct _CRL_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCrlEncoded;
  DWORD cbCrlEncoded;
  PCRL_INFO pCrlInfo;
  HCERTSTORE hCertStore;
} CRL_CONTEXT, *PCRL_CONTEXT;
typedef const CRL_CONTEXT* PCCRL_CONTEXT;

// This extension belongs to a single CRL entry, whereas the next two stand in certificates and
// tell where to fetch revocation lists and issuer information.
#define szOID_CRL_REASON_CODE "2.5.29.21"
#define szOID_CRL_DIST_POINTS "2.5.29.31"
#define szOID_AUTHORITY_INFO_ACCESS "1.3.6.1.5.5.7.1.1"
#define CRL_REASON_UNSPECIFIED 0
#define CRL_REASON_KEY_COMPROMISE 1
#define CRL_REASON_CA_COMPROMISE 2
#define CRL_REASON_AFFILIATION_CHANGED 3
#define CRL_REASON_SUPERSEDED 4
#define CRL_REASON_CESSATION_OF_OPERATION 5
// A hold is the one reason that can be taken back. CRL_REASON_REMOVE_FROM_CRL then appears in a
// delta CRL to lift it, so an entry with that reason doesn't mean that the certificate is revoked.
// The standard leaves the number 7 unused.
#define CRL_REASON_CERTIFICATE_HOLD 6
#define CRL_REASON_REMOVE_FROM_CRL 8
#define CRL_REASON_PRIVILEGE_WITHDRAWN 9
#define CRL_REASON_AA_COMPROMISE 10

// An attribute has a set of values, so rgValue points to cValue blobs, each holding the complete
// DER of one value. Code that expects a single value should check cValue before reading
// rgValue[0].
typedef struct _CRYPT_ATTRIBUTE {
  LPSTR pszObjId;
  DWORD cValue;
  PCRYPT_ATTR_BLOB rgValue;
} CRYPT_ATTRIBUTE, *PCRYPT_ATTRIBUTE;

typedef struct _CRYPT_ATTRIBUTES {
  DWORD cAttr;
  PCRYPT_ATTRIBUTE rgAttr;
} CRYPT_ATTRIBUTES, *PCRYPT_ATTRIBUTES;

typedef struct _CRYPT_PRIVATE_KEY_INFO {
  DWORD Version;
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_DER_BLOB PrivateKey;
  PCRYPT_ATTRIBUTES pAttributes;
} CRYPT_PRIVATE_KEY_INFO, *PCRYPT_PRIVATE_KEY_INFO;

// Links a certificate to its private key by naming the provider, the container and the key in it;
// no key material is stored here. It is the value of CERT_KEY_PROV_INFO_PROP_ID. A dwProvType of 0
// means that the provider is not a CryptoAPI one but a key storage provider or the token provider
// named further down.
typedef struct _CRYPT_KEY_PROV_INFO {
  LPWSTR pwszContainerName;
  LPWSTR pwszProvName;
  DWORD dwProvType;
  DWORD dwFlags;
  DWORD cProvParam;
  void* rgProvParam;
  DWORD dwKeySpec;
} CRYPT_KEY_PROV_INFO, *PCRYPT_KEY_PROV_INFO;

// dwPathLenConstraint counts only when fPathLenConstraint is TRUE; otherwise the number of CAs
// below is unlimited. The distinction matters for 0, which as a real constraint means that the CA
// may issue end certificates but no further CA.
typedef struct _CERT_BASIC_CONSTRAINTS2_INFO {
  BOOL fCA;
  BOOL fPathLenConstraint;
  DWORD dwPathLenConstraint;
} CERT_BASIC_CONSTRAINTS2_INFO, *PCERT_BASIC_CONSTRAINTS2_INFO;

// Object identifiers
#define szOID_RSA_RSA "1.2.840.113549.1.1.1"
// These identifiers name a hash and a key type together and belong in a certificate's
// SignatureAlgorithm. Where a hash alone is wanted, as in the HashAlgorithm of
// CRYPT_SIGN_MESSAGE_PARA, use the hash identifiers such as szOID_NIST_sha256.
#define szOID_RSA_MD5RSA "1.2.840.113549.1.1.4"
#define szOID_RSA_SHA1RSA "1.2.840.113549.1.1.5"
#define szOID_RSA_SHA256RSA "1.2.840.113549.1.1.11"
#define szOID_RSA_SHA384RSA "1.2.840.113549.1.1.12"
#define szOID_RSA_SHA512RSA "1.2.840.113549.1.1.13"
#define szOID_RSA_MD5 "1.2.840.113549.2.5"
#define szOID_OIWSEC_sha1 "1.3.14.3.2.26"
// A second identifier for SHA-1 with RSA, found in some older certificates beside
// szOID_RSA_SHA1RSA. Code that looks for SHA-1 signatures has to compare with both.
#define szOID_OIWSEC_sha1RSASign "1.3.14.3.2.29"
#define szOID_NIST_sha256 "2.16.840.1.101.3.4.2.1"
#define szOID_NIST_sha384 "2.16.840.1.101.3.4.2.2"
#define szOID_NIST_sha512 "2.16.840.1.101.3.4.2.3"
#define szOID_ECC_PUBLIC_KEY "1.2.840.10045.2.1"
#define szOID_ECDSA_SHA1 "1.2.840.10045.4.1"
#define szOID_ECDSA_SHA256 "1.2.840.10045.4.3.2"
#define szOID_ECDSA_SHA384 "1.2.840.10045.4.3.3"
#define szOID_ECDSA_SHA512 "1.2.840.10045.4.3.4"
// The last number of each content type equals the matching message type further down: signedData
// ends in 2 like CMSG_SIGNED, envelopedData in 3 like CMSG_ENVELOPED and digestedData in 5 like
// CMSG_HASHED.
#define szOID_RSA_data "1.2.840.113549.1.7.1"
#define szOID_RSA_signedData "1.2.840.113549.1.7.2"
#define szOID_RSA_envelopedData "1.2.840.113549.1.7.3"
#define szOID_RSA_digestedData "1.2.840.113549.1.7.5"
#define szOID_RSA_encryptedData "1.2.840.113549.1.7.6"
#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_COUNTRY_NAME "2.5.4.6"
#define szOID_LOCALITY_NAME "2.5.4.7"
#define szOID_STATE_OR_PROVINCE_NAME "2.5.4.8"
#define szOID_ORGANIZATION_NAME "2.5.4.10"
#define szOID_ORGANIZATIONAL_UNIT_NAME "2.5.4.11"
#define szOID_RSA_emailAddr "1.2.840.113549.1.9.1"
#define szOID_SUBJECT_KEY_IDENTIFIER "2.5.29.14"
#define szOID_KEY_USAGE "2.5.29.15"
// The one attribute of the issuer name that stands for a signer named by key identifier.
#define szOID_KEYID_RDN "1.3.6.1.4.1.311.10.7.1"
#define szOID_BASIC_CONSTRAINTS2 "2.5.29.19"

// Structure types for CryptEncodeObject / CryptDecodeObject
#define X509_NAME (reinterpret_cast<LPCSTR>(7))
#define X509_BASIC_CONSTRAINTS2 (reinterpret_cast<LPCSTR>(15))
#define X509_KEY_USAGE (reinterpret_cast<LPCSTR>(14))
#define X509_OCTET_STRING (reinterpret_cast<LPCSTR>(25))
#define X509_CERT_TO_BE_SIGNED (reinterpret_cast<LPCSTR>(2))

// The flags are for the first byte of the key usage BIT STRING, where ASN.1 numbers bits from the
// most significant end. Certificate signing is bit 5, so its mask is 0x80 >> 5, or 0x04. Check
// that cbData is at least 1 before testing, as a BIT STRING can be empty.
#define CERT_DIGITAL_SIGNATURE_KEY_USAGE 0x80
#define CERT_NON_REPUDIATION_KEY_USAGE 0x40
#define CERT_KEY_CERT_SIGN_KEY_USAGE 0x04
#define CERT_CRL_SIGN_KEY_USAGE 0x02

// The output is a structure followed by the data it points to, all in one buffer. The size
// reported is therefore larger than sizeof the structure, and a memcpy of the buffer leaves
// pointers into the old one. Ask for the size with a null pvStructInfo, allocate that much with
// suitable alignment, then call again.
WINAPI_EXPORT BOOL WINAPI CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType,
                                            CONST BYTE* pbEncoded, DWORD cbEncoded, DWORD dwFlags,
                                            void* pvStructInfo, DWORD* pcbStructInfo);
// The opposite of CryptDecodeObject, with lpszStructType saying what pvStructInfo points to.
// Nothing else checks the match: a wrong pair makes the call read the memory as another structure.
WINAPI_EXPORT BOOL WINAPI CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType,
                                            const void* pvStructInfo, BYTE* pbEncoded,
                                            DWORD* pcbEncoded);

// Names
#define CERT_SIMPLE_NAME_STR 1
// A format number in the low bits takes flags from the high bits: CERT_X500_NAME_STR |
// CERT_NAME_STR_REVERSE_FLAG is 0x02000003. Take the formats as whole numbers, since 3 is a format
// of its own and not formats 1 and 2 together.
#define CERT_OID_NAME_STR 2
#define CERT_X500_NAME_STR 3
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000
#define CERT_NAME_STR_CRLF_FLAG 0x08000000
#define CERT_NAME_STR_COMMA_FLAG 0x04000000
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000

#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5
// This goes into dwFlags, not dwType, and has the same value as CERT_NAME_EMAIL_TYPE. Swapping the
// two parameters compiles and gives a different name.
#define CERT_NAME_ISSUER_FLAG 0x1

// The result counts characters including the terminating NUL, so an empty string gives 1 and not
// 0. With a null psz or a csz of 0 it is the size needed. A short buffer gets shortened text, so
// ask for the size first when the full name matters.
WINAPI_EXPORT DWORD WINAPI CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName,
                                          DWORD dwStrType, LPWSTR psz, DWORD csz);
// pvTypePara depends on dwType: for CERT_NAME_ATTR_TYPE it is the identifier string of the
// attribute wanted, such as szOID_COMMON_NAME. The count returned includes the NUL, so a result of
// 1 means that no such name was found.
WINAPI_EXPORT DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType,
                                              DWORD dwFlags, void* pvTypePara, LPWSTR pszNameString,
                                              DWORD cchNameString);
// The way back from text to an encoded name, with the usual two calls for the size. On a syntax
// error ppszError, if given, points into pszX500 at the place that failed, so it is usable only
// while that text lives.
WINAPI_EXPORT BOOL WINAPI CertStrToNameW(DWORD dwCertEncodingType, LPCWSTR pszX500, DWORD dwStrType,
                                         void* pvReserved, BYTE* pbEncoded, DWORD* pcbEncoded,
                                         LPCWSTR* ppszError);

// ---------------------------------------------------------------------------
// Certificate stores
// ---------------------------------------------------------------------------
#define CERT_STORE_PROV_MSG (reinterpret_cast<LPCSTR>(1))
// Like the structure types above, these are integers in pointer form. The choice also fixes what
// pvPara of CertOpenStore means: nothing for a memory store, a message handle for
// CERT_STORE_PROV_MSG, a UTF-16 store name for a system store.
#define CERT_STORE_PROV_MEMORY (reinterpret_cast<LPCSTR>(2))
#define CERT_STORE_PROV_SYSTEM_W (reinterpret_cast<LPCSTR>(10))
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W

#define CERT_SYSTEM_STORE_LOCATION_SHIFT 16
// The location is a number shifted left by 16, 1 for the current user and 2 for the machine, and
// the store flags lie below it. Opening an existing user store read-only is 0x00010000 | 0x4000 |
// 0x8000, or 0x0001C000.
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000
#define CERT_SYSTEM_STORE_LOCAL_MACHINE 0x00020000
#define CERT_STORE_NO_CRYPT_RELEASE_FLAG 0x00000001
#define CERT_STORE_READONLY_FLAG 0x00008000
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000
#define CERT_STORE_CREATE_NEW_FLAG 0x00002000
#define CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG 0x00000004

// Forcing frees the store's contexts even if callers still hold them, which leaves their pointers
// dangling. Checking is the gentler choice for finding leaks: the store is closed for this handle,
// but the call reports CRYPT_E_PENDING_CLOSE when contexts are still held.
#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002

// One of these is chosen; they are not bits. They differ in what happens when the certificate is
// already there: CERT_STORE_ADD_NEW fails with CRYPT_E_EXISTS, USE_EXISTING keeps the old entry,
// REPLACE_EXISTING puts the new one in its place, and ADD_ALWAYS can leave duplicates.
#define CERT_STORE_ADD_NEW 1
#define CERT_STORE_ADD_USE_EXISTING 2
#define CERT_STORE_ADD_REPLACE_EXISTING 3
#define CERT_STORE_ADD_ALWAYS 4

// A find type is a comparison number shifted left by this amount, plus the field to look at. In
// 0x00080007 the comparison is 8, a text search, on field 7, the subject; 0x00080004 is the same
// search on field 4, the issuer.
#define CERT_COMPARE_SHIFT 16
#define CERT_FIND_ANY 0
#define CERT_FIND_SHA1_HASH 0x00010000
#define CERT_FIND_HASH CERT_FIND_SHA1_HASH
// Matches a part of the name's text without regard to case, so a search for "Ann" also finds
// "Joanna". Use a hash or CERT_FIND_SUBJECT_CERT when one particular certificate is meant.
#define CERT_FIND_SUBJECT_STR_W 0x00080007
#define CERT_FIND_SUBJECT_STR CERT_FIND_SUBJECT_STR_W
#define CERT_FIND_ISSUER_STR_W 0x00080004
#define CERT_FIND_EXISTING 0x000d0000
#define CERT_FIND_SUBJECT_CERT 0x000b0000
// pvFindPara is a CERT_ID: the certificate with that issuer's encoded name (byte for byte) and
// serial number, that key identifier (its subject key identifier extension, else the SHA-1 of
// its encoded public key info), or that SHA-1 thumbprint.
#define CERT_FIND_CERT_ID 0x00100000

// Properties are kept beside a certificate and aren't part of its signed bytes, so they can change
// without breaking its signature. The hash ones are computed from the encoded certificate: 20
// bytes for SHA-1, 16 for MD5.
#define CERT_KEY_PROV_INFO_PROP_ID 2
#define CERT_SHA1_HASH_PROP_ID 3
#define CERT_MD5_HASH_PROP_ID 4
#define CERT_HASH_PROP_ID CERT_SHA1_HASH_PROP_ID
#define CERT_FRIENDLY_NAME_PROP_ID 11

// The handle returned needs a CertCloseStore. Without CERT_STORE_OPEN_EXISTING_FLAG, opening a
// system store that doesn't exist may create it, so a mistyped name can look like an empty store.
WINAPI_EXPORT HCERTSTORE WINAPI CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                                              HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags,
                                              const void* pvPara);
WINAPI_EXPORT BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
// Start with a null pPrevCertContext and pass the last result back in. Each call frees the context
// passed to it, so a loop that runs to null has nothing to free, and freeing inside the loop would
// drop a reference twice. Leaving the loop early makes the caller responsible for the current
// context; duplicate any that must outlive the next step.
WINAPI_EXPORT PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE hCertStore,
                                                                PCCERT_CONTEXT pPrevCertContext);
// Continues like the enumeration: it frees pPrevCertContext, even when nothing more is found. Pass
// the same find type and pvFindPara on each round. What pvFindPara points to depends on
// dwFindType, for instance a CRYPT_HASH_BLOB for a hash or a UTF-16 string for the _STR_W
// searches.
WINAPI_EXPORT PCCERT_CONTEXT WINAPI CertFindCertificateInStore(HCERTSTORE hCertStore,
                                                               DWORD dwCertEncodingType,
                                                               DWORD dwFindFlags, DWORD dwFindType,
                                                               const void* pvFindPara,
                                                               PCCERT_CONTEXT pPrevCertContext);
// The certificate of the store with the issuer and serial number of pCertId (the other members
// are not read), as CERT_FIND_SUBJECT_CERT finds it; null with CRYPT_E_NOT_FOUND.
WINAPI_EXPORT PCCERT_CONTEXT WINAPI CertGetSubjectCertificateFromStore(HCERTSTORE hCertStore,
                                                                       DWORD dwCertEncodingType,
                                                                       PCERT_INFO pCertId);
// ppCertContext may be null when the stored certificate isn't needed. Otherwise it receives a
// context with its own reference, which the caller frees.
WINAPI_EXPORT BOOL WINAPI CertAddEncodedCertificateToStore(
    HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded,
    DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext);
// The store gets an entry of its own, and pCertContext stays the caller's to free. To change
// properties of the stored certificate, use the context from ppStoreContext; changes to
// pCertContext don't reach the store.
WINAPI_EXPORT BOOL WINAPI CertAddCertificateContextToStore(HCERTSTORE hCertStore,
                                                           PCCERT_CONTEXT pCertContext,
                                                           DWORD dwAddDisposition,
                                                           PCCERT_CONTEXT* ppStoreContext);
// Consumes the caller's reference, even when the deletion fails. To delete during an enumeration,
// duplicate the context and delete the duplicate, or the enumeration goes on from a freed one.
WINAPI_EXPORT BOOL WINAPI CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext);
WINAPI_EXPORT PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD dwCertEncodingType,
                                                                 const BYTE* pbCertEncoded,
                                                                 DWORD cbCertEncoded);
WINAPI_EXPORT PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
WINAPI_EXPORT BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
// For CERT_KEY_PROV_INFO_PROP_ID the buffer receives a CRYPT_KEY_PROV_INFO followed by the strings
// it points to, so allocate the size reported and not sizeof the structure. A property that isn't
// set fails with CRYPT_E_NOT_FOUND, which is how to see that a certificate has no linked key.
WINAPI_EXPORT BOOL WINAPI CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext,
                                                            DWORD dwPropId, void* pvData,
                                                            DWORD* pcbData);
// pvData depends on the property: the structure itself for CERT_KEY_PROV_INFO_PROP_ID, but a
// pointer to a CRYPT_DATA_BLOB for the hashes and the friendly name. A null pvData removes the
// property.
WINAPI_EXPORT BOOL WINAPI CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext,
                                                            DWORD dwPropId, DWORD dwFlags,
                                                            const void* pvData);

// CRL contexts (X.509 certificate revocation lists), in stores as certificates are.
#define CERT_STORE_ADD_NEWER 6
// CRL contexts follow the rules of certificate contexts: creating or duplicating one gives a
// reference, which CertFreeCRLContext ends.
WINAPI_EXPORT PCCRL_CONTEXT WINAPI CertCreateCRLContext(DWORD dwCertEncodingType,
                                                        const BYTE* pbCrlEncoded,
                                                        DWORD cbCrlEncoded);
WINAPI_EXPORT PCCRL_CONTEXT WINAPI CertDuplicateCRLContext(PCCRL_CONTEXT pCrlContext);
WINAPI_EXPORT BOOL WINAPI CertFreeCRLContext(PCCRL_CONTEXT pCrlContext);
WINAPI_EXPORT BOOL WINAPI CertAddEncodedCRLToStore(HCERTSTORE hCertStore,
                                                   DWORD dwCertEncodingType,
                                                   const BYTE* pbCrlEncoded, DWORD cbCrlEncoded,
                                                   DWORD dwAddDisposition,
                                                   PCCRL_CONTEXT* ppCrlContext);
WINAPI_EXPORT BOOL WINAPI CertAddCRLContextToStore(HCERTSTORE hCertStore,
                                                   PCCRL_CONTEXT pCrlContext,
                                                   DWORD dwAddDisposition,
                                                   PCCRL_CONTEXT* ppStoreContext);
// Frees pPrevCrlContext as the certificate enumeration does, so a loop that runs to null needs no
// CertFreeCRLContext.
WINAPI_EXPORT PCCRL_CONTEXT WINAPI CertEnumCRLsInStore(HCERTSTORE hCertStore,
                                                       PCCRL_CONTEXT pPrevCrlContext);
// TRUE means only that the list was searched, not that the certificate is revoked. The answer is
// in *ppCrlEntry: null when the serial number isn't listed, else the entry, which belongs to
// pCrlContext and must not be freed or used after it. The CRL's signature and dates aren't checked
// here.
WINAPI_EXPORT BOOL WINAPI CertFindCertificateInCRL(PCCERT_CONTEXT pCert,
                                                   PCCRL_CONTEXT pCrlContext, DWORD dwFlags,
                                                   void* pvReserved, PCRL_ENTRY* ppCrlEntry);

// Not Win32: the stand-in's own account of its system stores (folders, see README.md), for what
// an error code cannot say. A Windows build has neither call; TELKODA_CERT_STORE_TEXTS tells.
// UTF-8 texts, kept until the thread's next failed store step (the first) or until the store is
// closed (the second).
#define TELKODA_CERT_STORE_TEXTS 1
// The last failed store step of this thread: one line naming the folder or file and the reason;
// "" when that failure had no such account.
WINAPI_EXPORT LPCSTR WINAPI TelkodaCertStoreLastError(void);
// The files of a system store passed over as damaged when it was read, one line each
// ("<file>: <reason>\n"); "" when there were none, and for other stores.
WINAPI_EXPORT LPCSTR WINAPI TelkodaCertStoreDamage(HCERTSTORE hCertStore);
// How the damage report's reason begins for a key file or key reference whose certificate is not
// in the store (the thumbprint that its name gives is no certificate file's): such a key is
// neither used nor removed.
#define TELKODA_KEY_WITHOUT_CERTIFICATE "a key without its certificate"

// Not Win32: a change of a system store made of several calls, all or nothing. From
// TelkodaCertStoreBeginChange on, the additions, deletions and key changes made through this
// handle are staged: other handles and processes see none of them, and other changes of the
// store wait, until TelkodaCertStoreEndChange makes them all at once (fCommit) or forgets them
// (the handle's entries are then what the folder holds). A process that ends before the change is
// made leaves the store as it was; one that ends while it is made leaves a journal that the next
// open completes. Closing the handle's last reference forgets a change under way. A Windows build
// has neither call; TELKODA_CERT_STORE_CHANGES tells.
#define TELKODA_CERT_STORE_CHANGES 1
// Each successful begin needs an end on every way out, error paths included: a change left open
// makes other changes of the store wait until the handle's last reference is closed.
WINAPI_EXPORT BOOL WINAPI TelkodaCertStoreBeginChange(HCERTSTORE hCertStore);
// Because the staged steps take effect only here, their earlier success doesn't mean that the
// store has changed. Check this call's result as well before reporting a change as made.
WINAPI_EXPORT BOOL WINAPI TelkodaCertStoreEndChange(HCERTSTORE hCertStore, BOOL fCommit);

// Not Win32: a test hook. CryptSignMessage hands each chunk to the digest in pieces of at most
// this many bytes (1 GiB, the most that one OpenSSL write takes; 0 puts that back), so that a
// test can sign a chunk of several pieces without gigabytes. Gives the size before.
WINAPI_EXPORT DWORD WINAPI TelkodaSetSignPieceBytes(DWORD cbPiece);

// PKCS #12
#define CRYPT_EXPORTABLE_PFX CRYPT_EXPORTABLE
#define CRYPT_USER_KEYSET 0x00001000
#define PKCS12_NO_PERSIST_KEY 0x00008000

// Looks only at the outer form of the data. It doesn't try the password, so PFXImportCertStore can
// still fail on a blob accepted here.
WINAPI_EXPORT BOOL WINAPI PFXIsPFXBlob(CRYPT_DATA_BLOB* pPFX);
// Gives a new store with the file's certificates, to be closed with CertCloseStore, or null on
// failure. Private keys are linked through the certificates' properties. Without CRYPT_EXPORTABLE
// in dwFlags the imported keys can't be exported again.
WINAPI_EXPORT HCERTSTORE WINAPI PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword,
                                                   DWORD dwFlags);

// Text encodings
#define CRYPT_STRING_BASE64HEADER 0x00000000
// The low numbers are formats and the top two bits are flags on line ends: base64 without line
// breaks is 0x40000001. CRYPT_STRING_BASE64HEADER is 0, so passing only CRYPT_STRING_NOCRLF asks
// for header lines too. The _ANY formats make sense only when decoding, where the input is tried
// against several.
#define CRYPT_STRING_BASE64 0x00000001
#define CRYPT_STRING_BINARY 0x00000002
#define CRYPT_STRING_BASE64REQUESTHEADER 0x00000003
#define CRYPT_STRING_HEX 0x00000004
#define CRYPT_STRING_BASE64_ANY 0x00000006
#define CRYPT_STRING_ANY 0x00000007
#define CRYPT_STRING_BASE64X509CRLHEADER 0x00000009
#define CRYPT_STRING_NOCRLF 0x40000000
#define CRYPT_STRING_NOCR 0x80000000

// A cchString of 0 means that the text ends at its NUL, so an empty piece of a longer text can't
// be passed as length 0. With an _ANY format, pdwFlags reports the format found and pdwSkip the
// number of characters before the header.
WINAPI_EXPORT BOOL WINAPI CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags,
                                               BYTE* pbBinary, DWORD* pcbBinary, DWORD* pdwSkip,
                                               DWORD* pdwFlags);
// The count differs between the two calls: a size query includes the terminating NUL, while a
// successful conversion reports the characters without it. Three bytes as base64 without line
// breaks ask for 5 and then report 4.
WINAPI_EXPORT BOOL WINAPI CryptBinaryToStringA(CONST BYTE* pbBinary, DWORD cbBinary, DWORD dwFlags,
                                               LPSTR pszString, DWORD* pcchString);

// Making certificates
typedef struct _CRYPT_PKCS8_IMPORT_PARAMS CRYPT_PKCS8_IMPORT_PARAMS;
typedef BOOL(WINAPI* PCRYPT_RESOLVE_HCRYPTPROV_FUNC)(CRYPT_PRIVATE_KEY_INFO* pPrivateKeyInfo,
                                                     HCRYPTPROV* phCryptProv,
                                                     LPVOID pVoidResolveFunc);
// Called for an encrypted PKCS #8 key. It follows the two-step size rule, so it must cope with a
// null pbClearTextKey by reporting the length alone.
typedef BOOL(WINAPI* PCRYPT_DECRYPT_PRIVATE_KEY_FUNC)(CRYPT_ALGORITHM_IDENTIFIER Algorithm,
                                                      CRYPT_DATA_BLOB EncryptedPrivateKey,
                                                      BYTE* pbClearTextKey, DWORD* pcbClearTextKey,
                                                      LPVOID pVoidDecryptFunc);
// Each callback has its own argument pointer, passed back to it unchanged: pVoidResolveFunc to the
// one that chooses the provider for the key, pVoidDecryptFunc to the one that decrypts it. The
// structure goes to CryptImportPKCS8 by value, but PrivateKey still points to the caller's bytes,
// which must last through the call.
struct _CRYPT_PKCS8_IMPORT_PARAMS {
  CRYPT_DIGEST_BLOB PrivateKey;
  PCRYPT_RESOLVE_HCRYPTPROV_FUNC pResolvehCryptProvFunc;
  LPVOID pVoidResolveFunc;
  PCRYPT_DECRYPT_PRIVATE_KEY_FUNC pDecryptPrivateKeyFunc;
  LPVOID pVoidDecryptFunc;
};

// With caching, the handle stays with the certificate context and is not the caller's to release,
// so it is usable only while that context lives.
#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001
#define CRYPT_ACQUIRE_USE_PROV_INFO_FLAG 0x00000002
#define CRYPT_ACQUIRE_COMPARE_KEY_FLAG 0x00000004
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040
// Without one of the two NCRYPT flags the caller gets only CryptoAPI providers. A caller that sets
// one must be ready for a CNG key, marked by CERT_NCRYPT_KEY_SPEC in *pdwKeySpec.
#define CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG 0x00010000
#define CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG 0x00020000
#define CERT_NCRYPT_KEY_SPEC 0xFFFFFFFF

// Smart cards (winerror.h): what a card, its reader or its PIN answered.
#define SCARD_E_NO_SERVICE _HRESULT_TYPEDEF_(0x8010001DL)
// The same layout as above with facility 0x10. SCARD_W_WRONG_CHV and SCARD_W_CHV_BLOCKED need
// different handling: after the first another PIN may be tried, after the second no PIN helps
// until the card is unblocked.
#define SCARD_E_NO_SMARTCARD _HRESULT_TYPEDEF_(0x8010000CL)
#define SCARD_E_NO_READERS_AVAILABLE _HRESULT_TYPEDEF_(0x8010002EL)
#define SCARD_W_REMOVED_CARD _HRESULT_TYPEDEF_(0x80100069L)
#define SCARD_W_WRONG_CHV _HRESULT_TYPEDEF_(0x8010006BL)
#define SCARD_W_CHV_BLOCKED _HRESULT_TYPEDEF_(0x8010006CL)
#define SCARD_W_CANCELLED_BY_USER _HRESULT_TYPEDEF_(0x8010006EL)
#define SCARD_W_CARD_NOT_AUTHENTICATED _HRESULT_TYPEDEF_(0x8010006FL)

#define MS_SCARD_PROV_W u"Microsoft Base Smart Card Crypto Provider"
#define MS_SMART_CARD_KEY_STORAGE_PROVIDER u"Microsoft Smart Card Key Storage Provider"

// Not Win32: the stand-in's provider of keys on PKCS #11 tokens. A certificate whose
// CERT_KEY_PROV_INFO_PROP_ID names it (dwProvType 0) has its key on a token: the container name
// is an RFC 7512 pkcs11: URI naming the token and the key ("pkcs11:token=Jane%20Card;id=%01;
// type=private", with an optional module-path). Setting the property checks, without a login,
// that the key's public half is the certificate's; the key never leaves the token.
#define TELKODA_PKCS11_PROV_W u"Telkoda PKCS #11 Token Provider"
// Asked for the PIN of a token when a key on it needs a login: the token's label (UTF-8) and
// whether this is the last try the token allows. It writes the PIN (UTF-8, NUL-terminated) into
// the cbPin bytes at pszPin and returns TRUE, or returns FALSE to give none; cbPin is the longest
// PIN that the token takes plus its NUL, so a longer PIN is refused before any login. Never
// called under CRYPT_ACQUIRE_SILENT_FLAG, nor while any lock of the stand-in is held (other
// threads go on meanwhile, with other tokens too); the stand-in wipes the PIN once used and never
// tries a PIN twice by itself. TELKODA_TOKEN_PIN_CALLBACK tells that the call exists.
#define TELKODA_TOKEN_PIN_CALLBACK 1
// pvArg is the pointer given to TelkodaSetTokenPinCallback. cbPin counts bytes, not characters: a
// token that takes PINs of up to 8 bytes gives 9, and a PIN with accented letters uses more than
// one byte for each of those in UTF-8.
typedef BOOL(WINAPI* PFN_TELKODA_TOKEN_PIN)(LPCSTR pszTokenLabel, BOOL fLastTry, LPSTR pszPin,
                                            DWORD cbPin, void* pvArg);
// Sets the process's PIN callback (NULL: none, so a login that is needed fails); gives no result.
WINAPI_EXPORT void WINAPI TelkodaSetTokenPinCallback(PFN_TELKODA_TOKEN_PIN pfnPin, void* pvArg);
// The certificates on the token that a pkcs11: URI names (its token attributes), in a new memory
// store, each linked to the key of its CKA_ID on that token; NULL with the last error (and
// TelkodaCertStoreLastError) when the token cannot be read. No login is made.
WINAPI_EXPORT HCERTSTORE WINAPI TelkodaOpenTokenCertificates(LPCSTR pszUri);

// pInfo is followed by the identifier, parameters and key bytes it points to, so its size comes
// from a first call with a null pInfo. The result can go straight into the SubjectPublicKeyInfo of
// a CERT_INFO.
WINAPI_EXPORT BOOL WINAPI
CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey, DWORD dwKeySpec,
                         DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo, DWORD* pcbInfo);
// Encodes the structure, signs those bytes and wraps both into one certificate. X.509 wants the
// algorithm inside the signed part to equal the one outside, so SignatureAlgorithm in the
// CERT_INFO must agree with pSignatureAlgorithm. ECDSA signatures vary in length, so use the
// length from the filling call, not the one from the size query.
WINAPI_EXPORT BOOL WINAPI CryptSignAndEncodeCertificate(
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey, DWORD dwKeySpec,
    DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo,
    PCRYPT_ALGORITHM_IDENTIFIER pSignatureAlgorithm, const void* pvHashAuxInfo, BYTE* pbEncoded,
    DWORD* pcbEncoded);
// Release the handle only if *pfCallerFreeProvOrNCryptKey is TRUE, and in the way that *pdwKeySpec
// calls for: CryptReleaseContext for a provider, NCryptFreeObject for CERT_NCRYPT_KEY_SPEC.
// Freeing a cached handle would break later users of the same certificate context.
WINAPI_EXPORT BOOL WINAPI
CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                  DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey);
WINAPI_EXPORT BOOL WINAPI CryptImportPKCS8(CRYPT_PKCS8_IMPORT_PARAMS sPrivateKeyAndParams,
                                           DWORD dwFlags, HCRYPTPROV* phCryptProv, void* pvAuxInfo);

// ---------------------------------------------------------------------------
// Signed messages
// ---------------------------------------------------------------------------
#define CMSG_DATA 1
#define CMSG_SIGNED 2
#define CMSG_ENVELOPED 3
#define CMSG_SIGNED_AND_ENVELOPED 4
#define CMSG_HASHED 5
#define CMSG_ENCRYPTED 6

// Says that the content travels apart from the signature. When decoding, the signature goes in
// first, up to a CryptMsgUpdate with fFinal TRUE, then the content in a second series that ends
// the same way.
#define CMSG_DETACHED_FLAG 0x00000004

#define CMSG_TYPE_PARAM 1
#define CMSG_CONTENT_PARAM 2
#define CMSG_BARE_CONTENT_PARAM 3
#define CMSG_INNER_CONTENT_TYPE_PARAM 4
// Ask for the count first; the signer parameters then take a dwIndex from 0 to count - 1. The
// certificate and CRL counts below work the same way.
#define CMSG_SIGNER_COUNT_PARAM 5
#define CMSG_SIGNER_INFO_PARAM 6
// Gives a CERT_INFO with only issuer and serial number filled in, ready for
// CertGetSubjectCertificateFromStore. A signer named by key identifier is better served by
// CMSG_SIGNER_CERT_ID_PARAM, whose CERT_ID fits CERT_FIND_CERT_ID.
#define CMSG_SIGNER_CERT_INFO_PARAM 7
#define CMSG_SIGNER_HASH_ALGORITHM_PARAM 8
#define CMSG_SIGNER_AUTH_ATTR_PARAM 9
#define CMSG_SIGNER_UNAUTH_ATTR_PARAM 10
#define CMSG_CERT_COUNT_PARAM 11
#define CMSG_CERT_PARAM 12
#define CMSG_CRL_COUNT_PARAM 13
#define CMSG_CRL_PARAM 14
// The signer's signature value. A time stamp on a signature covers these bytes and not the message
// content.
#define CMSG_ENCRYPTED_DIGEST 27
// Returns the message encoded anew. Read it after CryptMsgControl to get the bytes that include an
// added attribute.
#define CMSG_ENCODED_MESSAGE 29
#define CMSG_SIGNER_CERT_ID_PARAM 38

// CryptMsgControl: an unauthenticated attribute (its DER, a SEQUENCE of the type and a SET of
// values) appended to the attributes of one signer of a decoded message.
#define CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR 8
// Set cbSize to the structure's size. The attribute isn't covered by the signature, so it can be
// added after signing without breaking it, as is done with time stamp tokens.
typedef struct _CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA {
  DWORD cbSize;
  DWORD dwSignerIndex;
  CRYPT_DATA_BLOB blob;
} CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA, *PCMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA;

// Receives decoded content piece by piece, with fFinal TRUE on the last piece. pbData is valid
// only during the call, so copy what must be kept. Returning FALSE stops the processing.
typedef BOOL(WINAPI* PFN_CMSG_STREAM_OUTPUT)(const void* pvArg, BYTE* pbData, DWORD cbData,
                                             BOOL fFinal);
typedef struct _CMSG_STREAM_INFO {
  DWORD cbContent;
  PFN_CMSG_STREAM_OUTPUT pfnStreamOutput;
  void* pvArg;
} CMSG_STREAM_INFO, *PCMSG_STREAM_INFO;

// Zero the whole structure, then set cbSize to its sizeof: unused counts and pointers must be
// zero. HashAlgorithm names the hash alone. Certificates go into the message only if listed in
// rgpMsgCert, the signer's own included; otherwise the verifier must find it elsewhere. rgAuthAttr
// is covered by the signature, rgUnauthAttr is not.
typedef struct _CRYPT_SIGN_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgEncodingType;
  PCCERT_CONTEXT pSigningCert;
  CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
  void* pvHashAuxInfo;
  DWORD cMsgCert;
  PCCERT_CONTEXT* rgpMsgCert;
  DWORD cMsgCrl;
  PCCRL_CONTEXT* rgpMsgCrl;
  DWORD cAuthAttr;
  PCRYPT_ATTRIBUTE rgAuthAttr;
  DWORD cUnauthAttr;
  PCRYPT_ATTRIBUTE rgUnauthAttr;
  DWORD dwFlags;
  DWORD dwInnerContentType;
#ifdef CRYPT_SIGN_MESSAGE_PARA_HAS_CMS_FIELDS
  // Defining the macro adds 32 bytes on a 64-bit system, 24 for the algorithm and 8 for the
  // pointer, and so changes cbSize. Sources that share this structure must agree on the macro, or
  // they see two layouts under one name.
  CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
  void* pvHashEncryptionAuxInfo;
#endif
} CRYPT_SIGN_MESSAGE_PARA, *PCRYPT_SIGN_MESSAGE_PARA;

// pSignerId has only the issuer and serial number. The context returned is freed by the verifying
// function, so return a duplicate of one that is still needed. A null callback takes the
// certificate from the message itself, which shows who claims to have signed but not that the
// certificate is trusted.
typedef PCCERT_CONTEXT(WINAPI* PFN_CRYPT_GET_SIGNER_CERTIFICATE)(void* pvGetArg,
                                                                 DWORD dwCertEncodingType,
                                                                 PCERT_INFO pSignerId,
                                                                 HCERTSTORE hMsgCertStore);

// Windows 8's strong signature parameters: an algorithm set by object identifier
// (szOID_CERT_STRONG_SIGN_OS_1) or by CNG names.
typedef struct _CERT_STRONG_SIGN_SERIALIZED_INFO {
  DWORD dwFlags;
  LPWSTR pwszCNGSignHashAlgids;
  LPWSTR pwszCNGPubKeyMinBitLengths;
} CERT_STRONG_SIGN_SERIALIZED_INFO, *PCERT_STRONG_SIGN_SERIALIZED_INFO;

// dwInfoChoice selects the union member: 1 for pSerializedInfo, 2 for pszOID.
typedef struct _CERT_STRONG_SIGN_PARA {
  DWORD cbSize;
  DWORD dwInfoChoice;
  union {
    void* pvInfo;
    PCERT_STRONG_SIGN_SERIALIZED_INFO pSerializedInfo;
    LPSTR pszOID;
  };
} CERT_STRONG_SIGN_PARA, *PCERT_STRONG_SIGN_PARA;
typedef const CERT_STRONG_SIGN_PARA* PCCERT_STRONG_SIGN_PARA;

#define CERT_STRONG_SIGN_SERIALIZED_INFO_CHOICE 1
#define CERT_STRONG_SIGN_OID_INFO_CHOICE 2
#define szOID_CERT_STRONG_SIGN_OS_1 "1.3.6.1.4.1.311.72.1.1"

// On a 64-bit system cbSize is 32 without the optional member: two DWORDs and three 8-byte values.
// As with the signing structure, the macro must be the same wherever it is shared.
typedef struct _CRYPT_VERIFY_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgAndCertEncodingType;
  HCRYPTPROV_LEGACY hCryptProv;
  PFN_CRYPT_GET_SIGNER_CERTIFICATE pfnGetSignerCertificate;
  void* pvGetArg;
#ifdef CRYPT_VERIFY_MESSAGE_PARA_HAS_EXTRA_FIELDS
  PCCERT_STRONG_SIGN_PARA pStrongSignPara;  // cbSize 40: Windows 8 and later
#endif
} CRYPT_VERIFY_MESSAGE_PARA, *PCRYPT_VERIFY_MESSAGE_PARA;

// rgpbToBeSigned and rgcbToBeSigned are parallel arrays of cToBeSigned pieces, signed as if joined
// in order. The size from a call with a null pbSignedBlob may be an upper bound, so keep the
// length that the second call writes.
WINAPI_EXPORT BOOL WINAPI CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara,
                                           BOOL fDetachedSignature, DWORD cToBeSigned,
                                           const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[],
                                           BYTE* pbSignedBlob, DWORD* pcbSignedBlob);
// Only the joined bytes count: content signed as one piece can be verified in several. Signers are
// numbered from 0, and an index past the last fails with CRYPT_E_NO_SIGNER, which ends a loop over
// them. Success proves that the content fits the certificate's key; whether to trust the
// certificate is a question for CertGetCertificateChain.
WINAPI_EXPORT BOOL WINAPI CryptVerifyDetachedMessageSignature(
    PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex, const BYTE* pbDetachedSignBlob,
    DWORD cbDetachedSignBlob, DWORD cToBeSigned, const BYTE* rgpbToBeSigned[],
    DWORD rgcbToBeSigned[], PCCERT_CONTEXT* ppSignerCert);
WINAPI_EXPORT BOOL WINAPI CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara,
                                                      DWORD dwSignerIndex, const BYTE* pbSignedBlob,
                                                      DWORD cbSignedBlob, BYTE* pbDecoded,
                                                      DWORD* pcbDecoded,
                                                      PCCERT_CONTEXT* ppSignerCert);

// The order is open, CryptMsgUpdate up to fFinal TRUE, CryptMsgGetParam, then CryptMsgClose. With
// a null pStreamInfo the message is gathered in memory and read through CMSG_CONTENT_PARAM; with
// one, the content goes to the callback instead.
WINAPI_EXPORT HCRYPTMSG WINAPI CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags,
                                                    DWORD dwMsgType, HCRYPTPROV_LEGACY hCryptProv,
                                                    PCERT_INFO pRecipientInfo,
                                                    PCMSG_STREAM_INFO pStreamInfo);
WINAPI_EXPORT BOOL WINAPI CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData,
                                         BOOL fFinal);
WINAPI_EXPORT BOOL WINAPI CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex,
                                           void* pvData, DWORD* pcbData);
WINAPI_EXPORT BOOL WINAPI CryptMsgClose(HCRYPTMSG hCryptMsg);
// Changes the decoded message in memory only. The new form has to be read with
// CMSG_ENCODED_MESSAGE and stored by the caller.
WINAPI_EXPORT BOOL WINAPI CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType,
                                          const void* pvCtrlPara);

// ---------------------------------------------------------------------------
// Time stamps (RFC 3161)
// ---------------------------------------------------------------------------
#define TIMESTAMP_DONT_HASH_DATA 0x00000001
#define TIMESTAMP_VERIFY_CONTEXT_SIGNATURE 0x00000020
#define TIMESTAMP_NO_AUTH_RETRIEVAL 0x00020000

// Nonce is a random number that the authority repeats in its answer, so that an old answer can't
// pass for a new one. fRequestCerts asks for the authority's certificate in the token; without it
// a verifier needs that certificate from another store.
typedef struct _CRYPT_TIMESTAMP_PARA {
  LPCSTR pszTSAPolicyId;
  BOOL fRequestCerts;
  CRYPT_INTEGER_BLOB Nonce;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CRYPT_TIMESTAMP_PARA, *PCRYPT_TIMESTAMP_PARA;

// The three parts add up to a margin on either side of the stated time: 1 second and 500 millis
// mean plus or minus 1.5 seconds.
typedef struct _CRYPT_TIMESTAMP_ACCURACY {
  DWORD dwSeconds;
  DWORD dwMillis;
  DWORD dwMicros;
} CRYPT_TIMESTAMP_ACCURACY, *PCRYPT_TIMESTAMP_ACCURACY;

typedef struct _CRYPT_TIMESTAMP_INFO {
  DWORD dwVersion;
  LPSTR pszTSAPolicyId;
  CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
  // The hash of the stamped data under HashAlgorithm, not the data itself. A token proves
  // something about a file only after this has been compared with the file's own hash.
  CRYPT_DER_BLOB HashedMessage;
  CRYPT_INTEGER_BLOB SerialNumber;
  FILETIME ftTime;
  // Null when the token states no accuracy, so test it before reading.
  PCRYPT_TIMESTAMP_ACCURACY pvAccuracy;
  BOOL fOrdering;
  CRYPT_DER_BLOB Nonce;
  CRYPT_DER_BLOB Tsa;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CRYPT_TIMESTAMP_INFO, *PCRYPT_TIMESTAMP_INFO;

// One block, freed with CryptMemFree: pbEncoded is the token (a ContentInfo of SignedData).
typedef struct _CRYPT_TIMESTAMP_CONTEXT {
  DWORD cbEncoded;
  BYTE* pbEncoded;
  PCRYPT_TIMESTAMP_INFO pTimeStamp;
} CRYPT_TIMESTAMP_CONTEXT, *PCRYPT_TIMESTAMP_CONTEXT;

WINAPI_EXPORT LPVOID WINAPI CryptMemAlloc(ULONG cbSize);
WINAPI_EXPORT VOID WINAPI CryptMemFree(LPVOID pv);
// Sends a hash of pbData made with pszHashId, so the data itself stays here; under
// TIMESTAMP_DONT_HASH_DATA pbData already is that hash. The three results are released in three
// ways: ppTsContext with CryptMemFree, ppTsSigner with CertFreeCertificateContext, phStore with
// CertCloseStore.
WINAPI_EXPORT BOOL WINAPI CryptRetrieveTimeStamp(
    LPCWSTR wszUrl, DWORD dwRetrievalFlags, DWORD dwTimeout, LPCSTR pszHashId,
    const CRYPT_TIMESTAMP_PARA* pPara, const BYTE* pbData, DWORD cbData,
    PCRYPT_TIMESTAMP_CONTEXT* ppTsContext, PCCERT_CONTEXT* ppTsSigner, HCERTSTORE* phStore);
WINAPI_EXPORT BOOL WINAPI CryptVerifyTimeStampSignature(
    const BYTE* pbTSContentInfo, DWORD cbTSContentInfo, const BYTE* pbData, DWORD cbData,
    HCERTSTORE hAdditionalStore, PCRYPT_TIMESTAMP_CONTEXT* ppTsContext, PCCERT_CONTEXT* ppTsSigner,
    HCERTSTORE* phStore);

// ---------------------------------------------------------------------------
// Certificate chains
// ---------------------------------------------------------------------------
#define HCCE_CURRENT_USER (static_cast<HCERTCHAINENGINE>(nullptr))
// The two ready-made engines are fixed values and need no CertFreeCertificateChainEngine. Since
// the current user's engine is null, a null handle left by a failed engine creation is accepted as
// that engine; check the creation's result instead of the handle.
#define HCCE_LOCAL_MACHINE (reinterpret_cast<HCERTCHAINENGINE>(0x1))

#define CERT_CHAIN_CACHE_END_CERT 0x00000001
#define CERT_CHAIN_THREAD_STORE_SYNC 0x00000002
#define CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL 0x00000004
#define CERT_CHAIN_USE_LOCAL_MACHINE_STORE 0x00000008
#define CERT_CHAIN_ENABLE_CACHE_AUTO_UPDATE 0x00000010
#define CERT_CHAIN_ENABLE_SHARE_STORE 0x00000020

// Zero it and set cbSize, as the size tells which of the later members exist. hExclusiveRoot
// replaces the system's trusted roots with those of the given store, while rghAdditionalStore only
// adds places to look for certificates and gives no trust.
typedef struct _CERT_CHAIN_ENGINE_CONFIG {
  DWORD cbSize;
  HCERTSTORE hRestrictedRoot;
  HCERTSTORE hRestrictedTrust;
  HCERTSTORE hRestrictedOther;
  DWORD cAdditionalStore;
  HCERTSTORE* rghAdditionalStore;
  DWORD dwFlags;
  DWORD dwUrlRetrievalTimeout;
  DWORD MaximumCachedCertificates;
  DWORD CycleDetectionModulus;
  HCERTSTORE hExclusiveRoot;
  HCERTSTORE hExclusiveTrustedPeople;
  DWORD dwExclusiveFlags;
} CERT_CHAIN_ENGINE_CONFIG, *PCERT_CHAIN_ENGINE_CONFIG;

typedef struct _CERT_ENHKEY_USAGE {
  DWORD cUsageIdentifier;
  LPSTR* rgpszUsageIdentifier;
} CERT_ENHKEY_USAGE, *PCERT_ENHKEY_USAGE, CERT_USAGE_MATCH_USAGE;

// With AND the chain must be good for each usage listed, with OR for at least one. An empty list
// asks for no particular usage.
#define USAGE_MATCH_TYPE_AND 0x00000000
#define USAGE_MATCH_TYPE_OR 0x00000001

typedef struct _CERT_USAGE_MATCH {
  DWORD dwType;
  CERT_ENHKEY_USAGE Usage;
} CERT_USAGE_MATCH, *PCERT_USAGE_MATCH;

typedef struct _CERT_CHAIN_PARA {
  DWORD cbSize;
  CERT_USAGE_MATCH RequestedUsage;
} CERT_CHAIN_PARA, *PCERT_CHAIN_PARA;

// Two separate sets of bits that reuse the same values: 0x00000004 is CERT_TRUST_IS_REVOKED in
// dwErrorStatus but CERT_TRUST_HAS_NAME_MATCH_ISSUER in dwInfoStatus. A nonzero dwInfoStatus is
// not a problem.
typedef struct _CERT_TRUST_STATUS {
  DWORD dwErrorStatus;
  DWORD dwInfoStatus;
} CERT_TRUST_STATUS, *PCERT_TRUST_STATUS;

#define CERT_TRUST_NO_ERROR 0x00000000
// Errors combine: 0x00000021 is an expired or not yet valid certificate under an untrusted root.
// Test single bits with &, and compare the whole with CERT_TRUST_NO_ERROR to accept a chain.
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001
#define CERT_TRUST_IS_NOT_TIME_NESTED 0x00000002
#define CERT_TRUST_IS_REVOKED 0x00000004
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x00000040
#define CERT_TRUST_IS_CYCLIC 0x00000080
#define CERT_TRUST_INVALID_EXTENSION 0x00000100
#define CERT_TRUST_INVALID_POLICY_CONSTRAINTS 0x00000200
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400
#define CERT_TRUST_INVALID_NAME_CONSTRAINTS 0x00000800
#define CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT 0x00001000
#define CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT 0x00002000
#define CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT 0x00004000
#define CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT 0x00008000
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000
#define CERT_TRUST_HAS_WEAK_SIGNATURE 0x00100000
#define CERT_TRUST_IS_OFFLINE_REVOCATION 0x01000000
#define CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT 0x08000000

// Revocation is checked only when one of the first three flags is given to
// CertGetCertificateChain; without them a revoked certificate can come back with no error. The
// fourth limits the check to cached lists and doesn't start one itself.
#define CERT_CHAIN_REVOCATION_CHECK_END_CERT 0x10000000
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN 0x20000000
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT 0x40000000
#define CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY 0x80000000

#define CERT_TRUST_HAS_EXACT_MATCH_ISSUER 0x00000001
#define CERT_TRUST_HAS_KEY_MATCH_ISSUER 0x00000002
#define CERT_TRUST_HAS_NAME_MATCH_ISSUER 0x00000004
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008

typedef struct _CERT_REVOCATION_CRL_INFO {
  DWORD cbSize;
  PCCRL_CONTEXT pBaseCrlContext;
  PCCRL_CONTEXT pDeltaCrlContext;
  PCRL_ENTRY pCrlEntry;  // the certificate's entry in the base CRL, when it is revoked
  BOOL fDeltaCrlEntry;
} CERT_REVOCATION_CRL_INFO, *PCERT_REVOCATION_CRL_INFO;

// dwFreshnessTime is in seconds and counts only when fHasFreshnessTime is TRUE. pCrlInfo can be
// null, for example when the answer didn't come from a CRL.
typedef struct _CERT_REVOCATION_INFO {
  DWORD cbSize;
  DWORD dwRevocationResult;  // 0, CRYPT_E_REVOKED, CRYPT_E_NO_REVOCATION_CHECK, ...
  LPCSTR pszRevocationOid;
  LPVOID pvOidSpecificInfo;
  BOOL fHasFreshnessTime;
  DWORD dwFreshnessTime;
  PCERT_REVOCATION_CRL_INFO pCrlInfo;
} CERT_REVOCATION_INFO, *PCERT_REVOCATION_INFO;

// pRevocationInfo is null when no revocation check was made for this element. A null
// pApplicationUsage means good for any usage, whereas a list with a count of 0 means good for
// none; treating the two alike turns the answer round.
typedef struct _CERT_CHAIN_ELEMENT {
  DWORD cbSize;
  PCCERT_CONTEXT pCertContext;
  CERT_TRUST_STATUS TrustStatus;
  PCERT_REVOCATION_INFO pRevocationInfo;
  PCERT_ENHKEY_USAGE pIssuanceUsage;
  PCERT_ENHKEY_USAGE pApplicationUsage;
  LPCWSTR pwszExtendedErrorInfo;
} CERT_CHAIN_ELEMENT, *PCERT_CHAIN_ELEMENT;
typedef const CERT_CHAIN_ELEMENT* PCCERT_CHAIN_ELEMENT;

typedef struct _CERT_SIMPLE_CHAIN {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cElement;
  // An array of pointers, from the end certificate at index 0 up to the last issuer found at
  // cElement - 1. That last one is a root only if the chain is complete, so look at
  // CERT_TRUST_IS_PARTIAL_CHAIN before calling it one.
  PCERT_CHAIN_ELEMENT* rgpElement;
  void* pTrustListInfo;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
} CERT_SIMPLE_CHAIN, *PCERT_SIMPLE_CHAIN;

// Declared ahead of its body because the structure holds pointers to other contexts of its own
// type.
typedef struct _CERT_CHAIN_CONTEXT CERT_CHAIN_CONTEXT, *PCERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;
struct _CERT_CHAIN_CONTEXT {
  DWORD cbSize;
  // Sums up the chains below. For the reason behind an error, look at the TrustStatus of the
  // elements in rgpChain[i]->rgpElement.
  CERT_TRUST_STATUS TrustStatus;
  DWORD cChain;
  PCERT_SIMPLE_CHAIN* rgpChain;
  DWORD cLowerQualityChainContext;
  PCCERT_CHAIN_CONTEXT* rgpLowerQualityChainContext;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
  DWORD dwCreateFlags;
  GUID ChainId;
};

WINAPI_EXPORT BOOL WINAPI CertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG pConfig,
                                                           HCERTCHAINENGINE* phChainEngine);
WINAPI_EXPORT VOID WINAPI CertFreeCertificateChainEngine(HCERTCHAINENGINE hChainEngine);
// TRUE means that a chain context was built, not that the certificate is trusted: an expired or
// self-made certificate also gives TRUE. The verdict is in TrustStatus.dwErrorStatus of the
// context. A null pTime checks against the current time, and hAdditionalStore helps to find
// issuers without making them trusted.
WINAPI_EXPORT BOOL WINAPI CertGetCertificateChain(HCERTCHAINENGINE hChainEngine,
                                                  PCCERT_CONTEXT pCertContext, LPFILETIME pTime,
                                                  HCERTSTORE hAdditionalStore,
                                                  PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                                                  LPVOID pvReserved,
                                                  PCCERT_CHAIN_CONTEXT* ppChainContext);
// Releases the simple chains, the elements and their certificate contexts together. Duplicate a
// certificate from the chain before this call if it is needed later.
WINAPI_EXPORT VOID WINAPI CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);

#endif  // TELKODA_WINAPI_WINCRYPT_H
