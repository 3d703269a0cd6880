// SPDX-License-Identifier: Apache-2.0
// Distinguished names as text, both ways, and the display names of a
// certificate.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <cstring>

#include "CertInternals.h"
#include "Utf.h"

namespace telkoda::winapi {
namespace {

// Links an attribute's dotted OID with its short key. The one table serves both directions: keyFor
// goes from OID to key when a name is written out, oidForKey from key to OID when text is parsed,
// so a row added here takes effect in both.
struct AttributeKey {
  const char* oid;
  const char16_t* key;
};

const AttributeKey kKeys[] = {
    {"2.5.4.3", u"CN"},
    {"2.5.4.6", u"C"},
    {"2.5.4.7", u"L"},
    {"2.5.4.8", u"S"},
    {"2.5.4.9", u"STREET"},
    {"2.5.4.10", u"O"},
    {"2.5.4.11", u"OU"},
    {"2.5.4.12", u"T"},
    {"2.5.4.42", u"G"},
    {"2.5.4.43", u"I"},
    {"2.5.4.4", u"SN"},
    {"2.5.4.5", u"SERIALNUMBER"},
    {"1.2.840.113549.1.9.1", u"E"},
    {"0.9.2342.19200300.100.1.25", u"DC"},
    {"2.5.4.46", u"dnQualifier"},
    {"2.5.4.65", u"PSEUDONYM"},
};

// Goes through UTF-8 so that whatever ASN.1 string type the entry uses comes out as the same kind
// of text. OpenSSL allocates the buffer and it has to be released here; a negative length means
// the conversion failed and gives an empty value.
std::u16string entryValue(const X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  if (n < 0) return {};
  std::u16string value =
      utf8ToUtf16(std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n)));
  OPENSSL_free(utf8);
  return value;
}

// An empty value, an outer space or one of the listed characters would be lost or taken for syntax
// if written bare: X500Parser trims outer spaces and ends a bare value at a comma, semicolon or
// plus.
bool needsQuotes(const std::u16string& v) {
  if (v.empty()) return true;
  if (v.front() == u' ' || v.back() == u' ') return true;
  return v.find_first_of(u",+=\"\n<>#;\r") != std::u16string::npos;
}

// Doubles each inner quote, which readQuoted turns back into one: a"b is written as "a""b".
std::u16string quoteValue(const std::u16string& v) {
  std::u16string out = u"\"";
  for (char16_t c : v) {
    if (c == u'"') out.push_back(u'"');
    out.push_back(c);
  }
  out.push_back(u'"');
  return out;
}

// An OID missing from the table becomes "OID.1.2.3" in X.500 style; other types get the bare
// "1.2.3". readKey accepts both forms.
std::u16string keyFor(const std::string& oid, DWORD type) {
  if (type == CERT_X500_NAME_STR) {
    for (const AttributeKey& k : kKeys) {
      if (oid == k.oid) return k.key;
    }
    return u"OID." + utf8ToUtf16(oid);
  }
  return utf8ToUtf16(oid);
}

// Copies text out with the count-including-terminator protocol these
// functions share; a short buffer gets as much as fits and a terminator.
DWORD giveText(const std::u16string& text, LPWSTR out, DWORD size) {
  const auto needed = static_cast<DWORD>(text.size() + 1);
  if (out == nullptr || size == 0) return needed;
  // Both operands are at least 1 here, so n - 1 cannot wrap. For "abcd" and a buffer of 3, needed
  // is 5 and n is 3: "ab" and a terminator are written and 3 is returned.
  const DWORD n = std::min<DWORD>(needed, size);
  std::memcpy(out, text.data(), (n - 1) * sizeof(WCHAR));
  out[n - 1] = 0;
  return n;
}

Ossl<X509_NAME> decodeName(const CERT_NAME_BLOB* blob) {
  if (blob == nullptr || (blob->cbData != 0 && blob->pbData == nullptr)) return nullptr;
  // d2i moves the pointer it is given past what it read, so it gets a local copy and the caller's
  // blob stays as it was.
  const unsigned char* p = blob->pbData;
  Ossl<X509_NAME> name(d2i_X509_NAME(nullptr, &p, static_cast<long>(blob->cbData)));
  return name;
}

// A missing attribute and an empty one both give empty text, which is what lets CertGetNameStringW
// try one source after another.
std::u16string firstValueOf(const X509_NAME* name, int nid) {
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  return entryValue(X509_NAME_get_entry(name, index));
}

// Looks in the issuer or subject alternative name extension, matching the side whose name is
// wanted. extensionOids and extensionValues run in parallel, so one index serves both. An
// extension that does not decode leaves names null and the search goes on; the first non-empty
// mail address wins.
std::u16string altNameEmail(const CertContextImpl* c, bool issuer) {
  const char* oid = issuer ? "2.5.29.18" : "2.5.29.17";
  GENERAL_NAMES* names = nullptr;
  for (std::size_t i = 0; i < c->extensionOids.size() && names == nullptr; ++i) {
    if (c->extensionOids[i] != oid) continue;
    const unsigned char* p = c->extensionValues[i].data();
    names = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(c->extensionValues[i].size()));
  }
  std::u16string email;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names) && email.empty(); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type == GEN_EMAIL) {
      const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.rfc822Name));
      email = utf8ToUtf16(
          std::string(data, static_cast<std::size_t>(ASN1_STRING_length(g->d.rfc822Name))));
    }
  }
  GENERAL_NAMES_free(names);
  return email;
}

}  // namespace

std::u16string nameToString(const X509_NAME* name, DWORD strType) {
  // The low 16 bits hold the string type, the bits above them the flags.
  const DWORD type = strType & 0xFFFF;
  const bool reverse = (strType & CERT_NAME_STR_REVERSE_FLAG) != 0;
  const bool noQuotes = (strType & CERT_NAME_STR_NO_QUOTING_FLAG) != 0;
  std::u16string rdnSeparator = u", ";
  if (strType & CERT_NAME_STR_SEMICOLON_FLAG) rdnSeparator = u"; ";
  // Tested after the semicolon flag, so a line break wins when both are set.
  if (strType & CERT_NAME_STR_CRLF_FLAG) rdnSeparator = u"\r\n";
  const std::u16string plus = (strType & CERT_NAME_STR_NO_PLUS_FLAG) ? u" " : u" + ";
  const int count = X509_NAME_entry_count(name);
  std::u16string out;
  int lastSet = -1;
  for (int k = 0; k < count; ++k) {
    const int i = reverse ? count - 1 - k : k;
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(entry);
    // Entries of one multi-valued RDN share a set number and are joined by the plus; a change of
    // number starts a new RDN. With sets 0, 0, 1 the text is "CN=A + OU=B, O=C", and reversed it
    // is "O=C, OU=B + CN=A".
    if (k > 0) out += set == lastSet ? plus : rdnSeparator;
    lastSet = set;
    std::u16string value = entryValue(entry);
    if (!noQuotes && needsQuotes(value)) value = quoteValue(value);
    if (type != CERT_SIMPLE_NAME_STR) {
      out += keyFor(oidText(X509_NAME_ENTRY_get_object(entry)), type);
      out += u"=";
    }
    out += value;
  }
  return out;
}

}  // namespace telkoda::winapi

using namespace telkoda::winapi;

DWORD WINAPI CertNameToStrW(DWORD /*dwCertEncodingType*/, PCERT_NAME_BLOB pName, DWORD dwStrType,
                            LPWSTR psz, DWORD csz) {
  const ErrorQueueMark errors;
  const DWORD type = dwStrType & 0xFFFF;
  Ossl<X509_NAME> name = decodeName(pName);
  if (!name ||
      (type != CERT_SIMPLE_NAME_STR && type != CERT_OID_NAME_STR && type != CERT_X500_NAME_STR)) {
    // A name that does not decode is reported ahead of a bad type, since the type error is chosen
    // only when there is a name.
    SetLastError(static_cast<DWORD>(name ? E_INVALIDARG : CRYPT_E_ASN1_BADTAG));
    if (psz != nullptr && csz > 0) psz[0] = 0;
    return 1;  // an empty text, as CryptoAPI gives for a bad name
  }
  return giveText(nameToString(name.get(), dwStrType), psz, csz);
}

DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags,
                                void* pvTypePara, LPWSTR pszNameString, DWORD cchNameString) {
  const ErrorQueueMark errors;
  std::u16string text;
  {
    // The name belongs to the context, so the lock is held until its text has been copied into
    // `text`; only the copy to the caller's buffer happens after it.
    std::lock_guard<std::recursive_mutex> lock(certLock());
    CertContextImpl* c = liveContext(pCertContext);
    if (c == nullptr) {
      SetLastError(static_cast<DWORD>(E_INVALIDARG));
      return giveText(u"", pszNameString, cchNameString);
    }
    const bool issuer = (dwFlags & CERT_NAME_ISSUER_FLAG) != 0;
    const X509_NAME* name = issuer ? issuerNameOf(c) : subjectNameOf(c);
    if (name == nullptr) {
      SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
      return giveText(u"", pszNameString, cchNameString);
    }
    switch (dwType) {
      case CERT_NAME_SIMPLE_DISPLAY_TYPE:
      case CERT_NAME_FRIENDLY_DISPLAY_TYPE:
        // The first non-empty value wins: common name, unit, organization, then the alternative
        // name's mail address, then the mail attribute. A name with only OU=Sales and O=Acme shows
        // as "Sales".
        for (const int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName}) {
          if (text.empty()) text = firstValueOf(name, nid);
        }
        if (text.empty()) text = altNameEmail(c, issuer);
        if (text.empty()) text = firstValueOf(name, NID_pkcs9_emailAddress);
        break;
      case CERT_NAME_EMAIL_TYPE:
        text = altNameEmail(c, issuer);
        if (text.empty()) text = firstValueOf(name, NID_pkcs9_emailAddress);
        break;
      case CERT_NAME_RDN_TYPE: {
        // The parameter points to a DWORD with type and flags as nameToString takes them; without
        // one, the values are given without keys.
        const DWORD strType =
            pvTypePara != nullptr ? *static_cast<const DWORD*>(pvTypePara) : CERT_SIMPLE_NAME_STR;
        text = nameToString(name, strType);
        break;
      }
      case CERT_NAME_ATTR_TYPE: {
        // The OID is a narrow string even in this wide function. The 1 passed to OBJ_txt2obj
        // admits dotted numbers only, so "CN" finds nothing and the text stays empty.
        const auto* oid = static_cast<const char*>(pvTypePara);
        Ossl<ASN1_OBJECT> object(oid != nullptr ? OBJ_txt2obj(oid, 1) : nullptr);
        const int index = object ? X509_NAME_get_index_by_OBJ(name, object.get(), -1) : -1;
        if (index >= 0) text = entryValue(X509_NAME_get_entry(name, index));
        break;
      }
      default:
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        break;
    }
  }
  return giveText(text, pszNameString, cchNameString);
}

namespace {

// Tests for the PrintableString character set, which lacks "@", "*", "_" and "&" among others. An
// empty value passes.
bool isPrintable(const std::u16string& v) {
  for (char16_t c : v) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                    (c >= u'0' && c <= u'9') ||
                    std::u16string(u" '()+,-./:=?").find(c) != std::u16string::npos;
    if (!ok) return false;
  }
  return true;
}

const char* oidForKey(const std::u16string& key) {
  for (const AttributeKey& k : kKeys) {
    const std::u16string candidate = k.key;
    if (candidate.size() != key.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      // Setting bit 0x20 folds ASCII letter case, so "cn" matches "CN". The sizes were compared
      // first, which keeps both indexes in range.
      same = (candidate[i] | 0x20) == (key[i] | 0x20);
    }
    if (same) return k.oid;
  }
  return nullptr;
}

// Reads "KEY=value, KEY=value + KEY=value" (values optionally in double
// quotes, "" for a quote) into a name; `errorAt` is where it stopped.
class X500Parser {
 public:
  X500Parser(const std::u16string& text, X509_NAME* name) : text_(text), name_(name) {}

  bool parse() {
    skipSpace();
    if (at_ == text_.size()) return true;  // an empty name
    bool joinNext = false;
    while (true) {
      skipSpace();
      const std::size_t start = at_;
      Ossl<ASN1_OBJECT> object;
      std::string oid;
      std::u16string value;
      if (!readKey(object, oid) || !readValue(value) ||
          !addEntry(object.get(), oid, value, joinNext)) {
        // Falls back to the start of the failed entry unless a reader has set a closer position.
        // "CN=A; XX=B" stops at 6, the unknown key; "CN=A," stops at 5, because a separator must
        // be followed by another entry.
        if (errorAt_ == std::u16string::npos) errorAt_ = start;
        return false;
      }
      if (at_ == text_.size()) return true;
      const char16_t separator = text_[at_];
      // A bare value ends at a separator or at the end of the text, so this catches text after a
      // closing quote: CN="A" B stops at 7.
      if (separator != u',' && separator != u';' && separator != u'+') {
        errorAt_ = at_;
        return false;
      }
      // A plus puts the next entry into the same RDN as this one.
      joinNext = separator == u'+';
      ++at_;
    }
  }

  std::size_t errorAt() const { return errorAt_ == std::u16string::npos ? 0 : errorAt_; }

 private:
  void skipSpace() {
    while (at_ < text_.size() &&
           std::u16string(u" \t\r\n").find(text_[at_]) != std::u16string::npos)
      ++at_;
  }

  // Takes everything up to the next '=' as the key and resolves it as an OID prefix form, a table
  // key or a dotted number, in that order. `oid` keeps the dotted text because addEntry chooses
  // the string type by it.
  bool readKey(Ossl<ASN1_OBJECT>& object, std::string& oid) {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] != u'=') ++at_;
    if (at_ == text_.size()) return false;
    std::u16string key = text_.substr(start, at_ - start);
    while (!key.empty() && key.back() == u' ') key.pop_back();
    if (key.size() > 4 && (key.compare(0, 4, u"OID.") == 0 || key.compare(0, 4, u"oid.") == 0)) {
      oid = utf16ToUtf8(key.substr(4));
    } else if (const char* known = oidForKey(key)) {
      oid = known;
    } else if (!key.empty() && key[0] >= u'0' && key[0] <= u'9') {
      oid = utf16ToUtf8(key);
    }
    object.reset(oid.empty() ? nullptr : OBJ_txt2obj(oid.c_str(), 1));
    ++at_;  // '='
    return object != nullptr;
  }

  // Spaces around a bare value are dropped, and a quote counts as syntax only at its start. "CN="
  // gives an empty value, not an error.
  bool readValue(std::u16string& value) {
    skipSpace();
    if (at_ < text_.size() && text_[at_] == u'"') return readQuoted(value);
    while (at_ < text_.size() && text_[at_] != u',' && text_[at_] != u';' && text_[at_] != u'+') {
      value.push_back(text_[at_++]);
    }
    while (!value.empty() && value.back() == u' ') value.pop_back();
    return true;
  }

  bool readQuoted(std::u16string& value) {
    ++at_;
    while (at_ < text_.size()) {
      if (text_[at_] != u'"') {
        value.push_back(text_[at_++]);
      } else if (at_ + 1 < text_.size() && text_[at_ + 1] == u'"') {
        value.push_back(u'"');
        at_ += 2;
      } else {
        ++at_;
        // Moves on to the separator or the end, where parse expects to be after a value.
        skipSpace();
        return true;
      }
    }
    errorAt_ = at_;  // no closing quote
    return false;
  }

  // PrintableString where the value allows it, IA5String for mail and
  // domain components, UTF8String otherwise.
  bool addEntry(const ASN1_OBJECT* object, const std::string& oid, const std::u16string& value,
                bool joinPrevious) {
    const bool ia5 = oid == "1.2.840.113549.1.9.1" || oid == "0.9.2342.19200300.100.1.25";
    // The V_ASN1 types store the bytes under that very type. MBSTRING_UTF8 instead names the
    // encoding of the input and lets OpenSSL pick the type, and it may refuse a value that breaks
    // the attribute's own limits.
    const int type = ia5                  ? V_ASN1_IA5STRING
                     : isPrintable(value) ? V_ASN1_PRINTABLESTRING
                                          : MBSTRING_UTF8;
    const std::string utf8 = utf16ToUtf8(value);
    // Position -1 appends, so entries keep the order of the text. The last argument is the set: 0
    // starts a new RDN, -1 joins the previous entry's.
    return X509_NAME_add_entry_by_OBJ(
               name_, object, type, reinterpret_cast<const unsigned char*>(utf8.data()),
               static_cast<int>(utf8.size()), -1, joinPrevious ? -1 : 0) == 1;
  }

  // Held by reference, so the string must outlive the parser.
  const std::u16string& text_;
  X509_NAME* name_;
  std::size_t at_ = 0;
  // npos means that no error position has been set yet.
  std::size_t errorAt_ = std::u16string::npos;
};

}  // namespace

BOOL WINAPI CertStrToNameW(DWORD /*dwCertEncodingType*/, LPCWSTR pszX500, DWORD /*dwStrType*/,
                           void* /*pvReserved*/, BYTE* pbEncoded, DWORD* pcbEncoded,
                           LPCWSTR* ppszError) {
  const ErrorQueueMark errors;
  if (ppszError != nullptr) *ppszError = nullptr;
  if (pszX500 == nullptr || pcbEncoded == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  const std::u16string text(pszX500, utf16Length(pszX500));
  Ossl<X509_NAME> name(X509_NAME_new());
  X500Parser parser(text, name.get());
  if (!parser.parse()) {
    // The parser's offset counts UTF-16 units of a copy that starts where the caller's string
    // does, so it can be added to the caller's pointer.
    if (ppszError != nullptr) *ppszError = pszX500 + parser.errorAt();
    SetLastError(static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING));
    return FALSE;
  }
  const std::vector<unsigned char> der = toDer(name.get(), i2d_X509_NAME);
  // Without a buffer this is a size query. A buffer that is too small is left untouched and the
  // needed size is stored; on success the size becomes the bytes written.
  if (pbEncoded == nullptr) {
    *pcbEncoded = static_cast<DWORD>(der.size());
    return TRUE;
  }
  if (*pcbEncoded < der.size()) {
    *pcbEncoded = static_cast<DWORD>(der.size());
    SetLastError(static_cast<DWORD>(ERROR_MORE_DATA));
    return FALSE;
  }
  std::memcpy(pbEncoded, der.data(), der.size());
  *pcbEncoded = static_cast<DWORD>(der.size());
  return TRUE;
}
