// SPDX-License-Identifier: Apache-2.0
// The pkcs11: URIs that name a key on a token: what each attribute becomes, and what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "Pkcs11Uri.h"

using telkoda::winapi::parsePkcs11Uri;
using telkoda::winapi::percentEncoded;
using telkoda::winapi::Pkcs11Uri;

namespace {

// One URI that must parse, with the text that fieldsOf() must give for the result.
struct Accepted {
  const char* name;
  std::string uri;
  // What the parse gives, as "field=value" lines of the fields that are set.
  std::string fields;
};

// Writes the fields in a fixed order, whatever their order in the URI, so the expected text in the
// table has to follow this order too. In the SlotAndLibrary case slot-id comes first in the URI
// but last in the text.
std::string fieldsOf(const Pkcs11Uri& u) {
  std::string out;
  auto add = [&](const char* name, const std::optional<std::string>& v) {
    // An attribute that is present but empty still gets its line: "pkcs11:object=" gives
    // "object=", while "pkcs11:" gives no text at all. That keeps the two cases apart.
    if (v) out += std::string(name) + "=" + *v + "\n";
  };
  add("token", u.token);
  add("manufacturer", u.manufacturer);
  add("model", u.model);
  add("serial", u.serial);
  add("object", u.object);
  add("slot-description", u.slotDescription);
  add("slot-manufacturer", u.slotManufacturer);
  add("library-manufacturer", u.libraryManufacturer);
  add("library-description", u.libraryDescription);
  add("module-path", u.modulePath);
  if (u.slotId) out += "slot-id=" + std::to_string(*u.slotId) + "\n";
  if (u.id) {
    out += "id=";
    // The id is binary and may hold zero bytes, so it is written as decimal numbers: %00%FFa%7e
    // becomes 0,255,97,126. Reading each byte as unsigned char makes FF come out as 255 even where
    // plain char is signed.
    for (unsigned char b : *u.id) out += std::to_string(b) + ",";
    out += "\n";
  }
  return out;
}

class Pkcs11UriAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(Pkcs11UriAccepted, GivesEachAttributeDecoded) {
  Pkcs11Uri uri;
  std::string reason;
  // A refusal ends the test here and prints the parser's reason, since the fields would mean
  // nothing after it.
  ASSERT_TRUE(parsePkcs11Uri(GetParam().uri, uri, reason)) << reason;
  EXPECT_EQ(fieldsOf(uri), GetParam().fields);
}

// The expected texts hold decoded values, so %c3%a9 stands there as two raw bytes. The type
// attribute in the first case is accepted but leaves no line, because fieldsOf() does not report
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Pkcs11UriAccepted,
    ::testing::Values(
        Accepted{"TokenIdType", "pkcs11:token=Jane%20Card;id=%01;type=private",
                 "token=Jane Card\nid=1,\n"},
        Accepted{"Empty", "pkcs11:", ""},
        Accepted{"SchemeOfAnyCase", "PKCS11:object=sign", "object=sign\n"},
        Accepted{"IdOfSeveralBytesWithZero", "pkcs11:id=%00%FFa%7e", "id=0,255,97,126,\n"},
        Accepted{"LowerCaseHex", "pkcs11:token=%c3%a9", "token=\xc3\xa9\n"},
        Accepted{"ReservedCharactersAsThey Are", "pkcs11:object=a:b@c!$'()*+,=d",
                 "object=a:b@c!$'()*+,=d\n"},
        Accepted{"EmptyValue", "pkcs11:object=", "object=\n"},
        Accepted{"TokenFields", "pkcs11:manufacturer=SoftHSM%20project;model=SoftHSM%20v2;"
                                "serial=0a1b",
                 "manufacturer=SoftHSM project\nmodel=SoftHSM v2\nserial=0a1b\n"},
        Accepted{"SlotAndLibrary", "pkcs11:slot-id=42;slot-description=Reader;"
                                   "slot-manufacturer=Acme;library-manufacturer=OpenSC;"
                                   "library-description=OpenSC%20smartcard",
                 "slot-description=Reader\nslot-manufacturer=Acme\n"
                 "library-manufacturer=OpenSC\nlibrary-description=OpenSC smartcard\n"
                 "slot-id=42\n"},
        Accepted{"ModulePathWithSlashes",
                 "pkcs11:token=T?module-path=/usr/lib/softhsm/libsofthsm2.so",
                 "token=T\nmodule-path=/usr/lib/softhsm/libsofthsm2.so\n"},
        Accepted{"ModulePathEncoded", "pkcs11:?module-path=%2Fopt%2Fmy%20card%2Fp11.so",
                 "module-path=/opt/my card/p11.so\n"}),
    [](const auto& info) {
      // GoogleTest allows no spaces in the name of a parameterized test, and one case name above
      // has one; it is taken out before the name is used.
      std::string n = info.param.name;
      n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
      return n;
    });

// One URI that must be refused, with the exact reason expected.
struct Refused {
  const char* name;
  std::string uri;
  const char* reason;
};

class Pkcs11UriRefused : public ::testing::TestWithParam<Refused> {};

// The reason is compared word for word, so a change of wording in the parser has to be made in the
// table as well. What the refused parse leaves in uri is not looked at.
TEST_P(Pkcs11UriRefused, SaysWhy) {
  Pkcs11Uri uri;
  std::string reason;
  EXPECT_FALSE(parsePkcs11Uri(GetParam().uri, uri, reason));
  EXPECT_EQ(reason, GetParam().reason);
}

// Several cases mark a border with the accepted table. A bare '/' is refused in object but allowed
// in module-path. The slot-id of 20 digits would fit an unsigned 64-bit number and is refused all
// the same. The relative module path written with %2F is reported with '/', so the check for an
// absolute path sees the decoded value. The reason for pin-value does not repeat the PIN.
INSTANTIATE_TEST_SUITE_P(
    Cases, Pkcs11UriRefused,
    ::testing::Values(
        Refused{"OtherScheme", "file:token=a", "does not begin with pkcs11:"},
        Refused{"NoScheme", "token=a", "does not begin with pkcs11:"},
        Refused{"UnknownAttribute", "pkcs11:token=a;colour=red", "unknown attribute 'colour'"},
        Refused{"VendorAttribute", "pkcs11:x-vendor=1", "unknown attribute 'x-vendor'"},
        Refused{"AttributeNamesHaveCase", "pkcs11:Token=a", "unknown attribute 'Token'"},
        Refused{"UnknownQueryAttribute", "pkcs11:token=a?colour=red",
                "unknown attribute 'colour' in the query"},
        Refused{"PinValue", "pkcs11:token=a?pin-value=1234",
                "attribute 'pin-value' is refused: the PIN is asked for when it is needed"},
        Refused{"PinSource", "pkcs11:token=a?pin-source=file:/pin",
                "attribute 'pin-source' is refused: the PIN is asked for when it is needed"},
        Refused{"ModuleName", "pkcs11:?module-name=softhsm2",
                "attribute 'module-name' is not supported: give module-path"},
        Refused{"Twice", "pkcs11:token=a;token=b", "attribute 'token' is given twice"},
        Refused{"NoValue", "pkcs11:token", "'token' is not name=value"},
        Refused{"NoName", "pkcs11:=a", "'=a' is not name=value"},
        Refused{"EmptyPart", "pkcs11:token=a;;id=%01", "'' is not name=value"},
        Refused{"CutEscape", "pkcs11:id=%0", "attribute 'id': '%' is not followed by two hex digits"},
        Refused{"BadEscape", "pkcs11:id=%zz",
                "attribute 'id': '%' is not followed by two hex digits"},
        Refused{"SpaceUnencoded", "pkcs11:token=Jane Card",
                "attribute 'token': the character ' ' must be percent-encoded"},
        Refused{"SlashInPath", "pkcs11:object=a/b",
                "attribute 'object': the character '/' must be percent-encoded"},
        Refused{"NulInLabel", "pkcs11:token=a%00b", "attribute 'token' holds a NUL byte"},
        Refused{"OtherType", "pkcs11:type=cert",
                "attribute 'type' is 'cert': a signing key is of type private"},
        Refused{"SlotIdNotNumber", "pkcs11:slot-id=1a", "attribute 'slot-id' is not a decimal number"},
        Refused{"SlotIdTooLong", "pkcs11:slot-id=12345678901234567890",
                "attribute 'slot-id' is not a decimal number"},
        Refused{"Fragment", "pkcs11:token=a#b", "a pkcs11: URI has no '#' part"},
        Refused{"EmptyModulePath", "pkcs11:?module-path=",
                "attribute 'module-path' is empty or holds a NUL byte"},
        Refused{"ModulePathRelative", "pkcs11:?module-path=./rel.so",
                "attribute 'module-path' is './rel.so': a module is named by its absolute path, "
                "never relative to the current folder"},
        Refused{"ModulePathBareName", "pkcs11:?module-path=rel.so",
                "attribute 'module-path' is 'rel.so': a module is named by its absolute path, "
                "never relative to the current folder"},
        Refused{"ModulePathUpward", "pkcs11:?module-path=..%2Flib%2Fp11.so",
                "attribute 'module-path' is '../lib/p11.so': a module is named by its absolute "
                "path, never relative to the current folder"},
        Refused{"LibraryVersion", "pkcs11:library-version=1.2",
                "attribute 'library-version' is not supported"}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks percentEncoded() against the parser rather than against a fixed text: whatever it escapes
// must come back byte for byte. The label holds a space and a slash, which the parser refuses when
// they are bare, and two bytes outside printable ASCII.
TEST(Pkcs11Uri, PercentEncodingGivesWhatTheParserReadsBack) {
  const std::string label("Jane's Card/2 \x01\xff", 16);
  Pkcs11Uri uri;
  std::string reason;
  ASSERT_TRUE(parsePkcs11Uri("pkcs11:token=" + percentEncoded(label), uri, reason)) << reason;
  // value_or turns a missing token into a failed comparison instead of reading an empty optional.
  EXPECT_EQ(uri.token.value_or(""), label);
  // The round trip alone would also pass if every character were escaped; this line requires that
  // letters and '~' stay as they are.
  EXPECT_EQ(percentEncoded("a b~"), "a%20b~");
}

// GoogleTest finds PrintTo through the namespace of its argument, so both overloads must stay in
// the namespace of their structs. A failing case is then shown by its URI.
void PrintTo(const Accepted& c, std::ostream* os) {
  *os << c.uri;
}
void PrintTo(const Refused& c, std::ostream* os) {
  *os << c.uri;
}

}  // namespace
