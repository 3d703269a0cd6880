// SPDX-License-Identifier: Apache-2.0
// The crypt service's runtime class, its objects and their chunk list.
#include "CryptAssertCapture.h"
#include "WinNTCrypt.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The doubled quotes and the final ,0 are part of the text and are compared character by
// character.
const char kAlreadyText[] = "(\"Class [\"\"OdWinNTCrypt\"\"] is already initialized.\",0)";
const char kNotYetText[] = "(\"Class [\"\"OdWinNTCrypt\"\"] is not initialized yet.\",0)";

// Registers the class for one test and removes it afterwards.
class RegisteredCrypt : public ::testing::Test {
 protected:
  void SetUp() override { OdWinNTCrypt::rxInit(); }
  void TearDown() override {
    // A test may have unregistered the class itself, and a second rxUninit would raise error 255
    // from TearDown.
    if (OdWinNTCrypt::desc() != nullptr) OdWinNTCrypt::rxUninit();
  }
};

TEST(WinNTCryptRegistration, UnregisteringWithoutRegistrationIsReportedAndRaises255) {
  // This test needs the class unregistered, so it does without the fixture. The assertion stops it
  // here if an earlier test left the class registered.
  ASSERT_EQ(OdWinNTCrypt::desc(), nullptr);
  AssertCapture capture;
  try {
    OdWinNTCrypt::rxUninit();
    FAIL() << "no error raised";
  } catch (const OdError& e) {
    EXPECT_EQ(e.code(), 255);
  }
  ASSERT_EQ(AssertCapture::reports().size(), 1u);
  EXPECT_EQ(AssertCapture::reports()[0].expression, kNotYetText);
  EXPECT_EQ(AssertCapture::reports()[0].source, "src/WinNTCrypt");
  EXPECT_EQ(AssertCapture::reports()[0].line, 34);
}

TEST(WinNTCryptRegistration, CreatingWithoutRegistrationRaises255WithoutReport) {
  ASSERT_EQ(OdWinNTCrypt::desc(), nullptr);
  AssertCapture capture;
  try {
    OdWinNTCrypt::createObject();
    FAIL() << "no error raised";
  } catch (const OdError& e) {
    EXPECT_EQ(e.code(), 255);
  }
  EXPECT_TRUE(AssertCapture::reports().empty());
}

TEST(WinNTCryptRegistration, CallbackReachesTheRuntimeClass) {
  struct Local {
    static void callback(const OdRxClass*, OdString&, int) {}
  };
  OdWinNTCrypt::rxInit(&Local::callback);
  ASSERT_NE(OdWinNTCrypt::desc(), nullptr);
  EXPECT_EQ(OdWinNTCrypt::desc()->appNameCallbackPtr(), &Local::callback);
  OdWinNTCrypt::rxUninit();
  EXPECT_EQ(OdWinNTCrypt::desc(), nullptr);
  // The class must be gone from the lookup by name as well as from desc.
  EXPECT_EQ(odrxGetClass(OD_T("OdWinNTCrypt")), nullptr);
}

TEST_F(RegisteredCrypt, RegisteringTwiceIsReportedRaises313AndKeepsTheClass) {
  OdRxClass* before = OdWinNTCrypt::desc();
  AssertCapture capture;
  try {
    // SetUp has registered the class already, so this is the second call. It has to fail before it
    // replaces anything: desc still gives the first class, and TearDown can remove it.
    OdWinNTCrypt::rxInit();
    FAIL() << "no error raised";
  } catch (const OdError& e) {
    EXPECT_EQ(e.code(), 313);
  }
  ASSERT_EQ(AssertCapture::reports().size(), 1u);
  EXPECT_EQ(AssertCapture::reports()[0].expression, kAlreadyText);
  EXPECT_EQ(AssertCapture::reports()[0].source, "src/WinNTCrypt");
  EXPECT_EQ(AssertCapture::reports()[0].line, 34);
  EXPECT_EQ(OdWinNTCrypt::desc(), before);
}

TEST_F(RegisteredCrypt, RuntimeClassIsNamedAndDerivesFromOdCrypt) {
  OdRxClass* pClass = OdWinNTCrypt::desc();
  EXPECT_EQ(pClass->name(), OdString(OD_T("OdWinNTCrypt")));
  EXPECT_EQ(pClass->myParent(), OdCrypt::desc());
  EXPECT_EQ(odrxGetClass(OD_T("OdWinNTCrypt")), pClass);
}

TEST_F(RegisteredCrypt, NewObjectHoldsOneReferenceNoSignatureModeAndAnEmptyList) {
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  ASSERT_FALSE(pCrypt.isNull());
  // createObject hands its first reference to the smart pointer. A count of 2 would mean an extra
  // one that no pointer here releases, and the object would leak.
  EXPECT_EQ(pCrypt->numRefs(), 1);
  EXPECT_EQ(pCrypt->isA(), OdWinNTCrypt::desc());
  EXPECT_FALSE(pCrypt->digitalSignatureModeLaunched());
  EXPECT_EQ(pCrypt->signatureData().size(), 0u);
  EXPECT_EQ(pCrypt->signatureData().pageSize(), 16u);
  pCrypt->clear();  // harmless on a new object, and twice
  pCrypt->clear();
  EXPECT_EQ(pCrypt->signatureData().pageCount(), 0u);
}

TEST_F(RegisteredCrypt, RuntimeClassCreatesOurObjects) {
  OdRxObjectPtr pObject = OdWinNTCrypt::desc()->create();
  ASSERT_FALSE(pObject.isNull());
  EXPECT_EQ(pObject->numRefs(), 1);
  EXPECT_TRUE(pObject->isKindOf(OdCrypt::desc()));
  OdCryptPtr pCrypt = OdCrypt::cast(pObject.get());
  // Both sides are brought to OdCrypt pointers before they are compared, which shows that the cast
  // by way of OdCrypt and the direct one reach the same object.
  EXPECT_EQ(pCrypt.get(), static_cast<OdCrypt*>(OdWinNTCrypt::cast(pObject.get()).get()));
}

TEST_F(RegisteredCrypt, FailedObjectAllocationIsTheStandardAllocationFailure) {
  // Makes the next allocation fail, which is the object itself. Both paths set the counter back to
  // 0 before the test goes on.
  odrxSetAllocFailure(1);
  try {
    OdWinNTCrypt::pseudoConstructor();
    odrxSetAllocFailure(0);
    FAIL() << "no error raised";
  } catch (const std::bad_alloc& e) {
    odrxSetAllocFailure(0);
    // The text is checked as well as the type, because it differs between standard libraries:
    // libstdc++ says std::bad_alloc.
    EXPECT_STREQ(e.what(), "bad allocation");
  }
}

TEST_F(RegisteredCrypt, CastGivesNullForNullAndForOtherClasses) {
  EXPECT_TRUE(OdWinNTCrypt::cast(nullptr).isNull());
  // A class object is itself an OdRxObject, so it can be passed here, but it is not an
  // OdWinNTCrypt.
  EXPECT_TRUE(OdWinNTCrypt::cast(OdWinNTCrypt::desc()).isNull());  // a class object
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  OdWinNTCryptPtr pSame = OdWinNTCrypt::cast(pCrypt.get());
  EXPECT_EQ(pSame.get(), pCrypt.get());
  // The two are pCrypt and pSame: a cast that succeeds adds a reference of its own.
  EXPECT_EQ(pCrypt->numRefs(), 2);
}

// While the class is not registered, cast asks the object for the null class: the object
// reports that and answers for itself, as it answers for its own class.
TEST_F(RegisteredCrypt, CastWhileUnregisteredReportsTheNullClassAndGivesTheObject) {
  // The object has to be made first, as createObject raises error 255 once the class is gone. It
  // outlives its runtime class here.
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  OdWinNTCrypt::rxUninit();
  {
    AssertCapture capture;
    // A null object is answered before any class is asked about, so there is no report.
    EXPECT_TRUE(OdWinNTCrypt::cast(nullptr).isNull());
    EXPECT_TRUE(AssertCapture::reports().empty());
    OdWinNTCryptPtr pSame = OdWinNTCrypt::cast(pCrypt.get());
    EXPECT_EQ(pSame.get(), pCrypt.get());
    EXPECT_EQ(pCrypt->numRefs(), 2);
    ASSERT_EQ(AssertCapture::reports().size(), 1u);
    EXPECT_EQ(AssertCapture::reports()[0].expression, "pClass!=0");
    EXPECT_EQ(AssertCapture::reports()[0].source, "PrivateInterfaces/RxObject");
    EXPECT_EQ(AssertCapture::reports()[0].line, 1078);
    // Other classes are asked of OdCrypt meanwhile.
    OdRxObjectPtr pAsCrypt(pCrypt->queryX(OdCrypt::desc()), kOdRxObjAttach);
    EXPECT_EQ(pAsCrypt.get(), static_cast<OdRxObject*>(pCrypt.get()));
  }
  // pSame and pAsCrypt each held a reference and have gone out of scope, so 3 falls back to 1.
  EXPECT_EQ(pCrypt->numRefs(), 1);
}

TEST_F(RegisteredCrypt, QueryXGivesItselfWithOneMoreReferenceForEachOfItsClasses) {
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  const OdRxClass* classes[] = {OdWinNTCrypt::desc(), OdCrypt::desc(), OdRxObject::desc()};
  for (const OdRxClass* pClass : classes) {
    OdRxObject* p = pCrypt->queryX(pClass);
    EXPECT_EQ(p, static_cast<OdRxObject*>(pCrypt.get()));
    EXPECT_EQ(pCrypt->numRefs(), 2);
    // queryX returns a raw pointer with a reference added. It is given back by hand, otherwise the
    // next round would find 3 and not 2.
    p->decrementReferences();
  }
  EXPECT_EQ(pCrypt->queryX(OdRxClass::desc()), nullptr);
  EXPECT_EQ(pCrypt->numRefs(), 1);
}

// Registered, a null class is reported and then asked of OdCrypt, with OdCrypt's own reports.
TEST_F(RegisteredCrypt, QueryXWithNullClassIsReportedAndAnsweredByOdCrypt) {
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  size_t cryptReports = 0;
  OdRxObject* pCryptAnswer = nullptr;
  {
    AssertCapture capture;
    // The qualified call goes past OdWinNTCrypt's override, to count the reports OdCrypt makes by
    // itself. The full call below must give that many plus one of its own.
    pCryptAnswer = pCrypt->OdCrypt::queryX(nullptr);
    cryptReports = AssertCapture::reports().size();
  }
  ASSERT_EQ(pCryptAnswer, nullptr);
  AssertCapture capture;
  EXPECT_EQ(pCrypt->queryX(nullptr), nullptr);
  EXPECT_EQ(pCrypt->numRefs(), 1);
  ASSERT_EQ(AssertCapture::reports().size(), 1 + cryptReports);
  EXPECT_GE(cryptReports, 1u);
  for (const auto& report : AssertCapture::reports()) {
    EXPECT_EQ(report.expression, "pClass!=0");
    EXPECT_EQ(report.source, "PrivateInterfaces/RxObject");
    EXPECT_EQ(report.line, 1078);
  }
}

TEST_F(RegisteredCrypt, QueryXFindsAProtocolExtensionOfTheClass) {
  OdRxClass* pProtocol = newOdRxClass(OD_T("CryptTestProtocol"), OdRxObject::desc());
  OdRxClass* pExtension = newOdRxClass(OD_T("CryptTestExtension"), OdRxObject::desc());
  OdWinNTCrypt::desc()->addX(pProtocol, pExtension);
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  // kOdRxObjAttach takes over the reference that queryX added, without adding another.
  OdRxObjectPtr pFound(pCrypt->queryX(pProtocol), kOdRxObjAttach);
  EXPECT_EQ(pFound.get(), static_cast<OdRxObject*>(pExtension));
  // The order matters: the reference is dropped, then the extension is taken off the class, and
  // only then are the two classes deleted, so that nothing here still refers to them.
  pFound = nullptr;
  OdWinNTCrypt::desc()->delX(pProtocol);
  deleteOdRxClass(pExtension);
  deleteOdRxClass(pProtocol);
}

TEST_F(RegisteredCrypt, SeventeenthChunkOpensASecondPageAndClearEmptiesTheList) {
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  OdBinaryData chunk;
  chunk.append(OdUInt8(5));
  for (int i = 0; i < 16; ++i) pCrypt->appendDataToProcessSignature(chunk);
  EXPECT_EQ(pCrypt->signatureData().pageCount(), 1u);
  pCrypt->appendDataToProcessSignature(chunk);
  EXPECT_EQ(pCrypt->signatureData().pageCount(), 2u);
  EXPECT_EQ(pCrypt->signatureData().size(), 17u);
  pCrypt->clear();
  EXPECT_EQ(pCrypt->signatureData().pageCount(), 0u);
  EXPECT_EQ(pCrypt->signatureData().size(), 0u);
  EXPECT_EQ(pCrypt->signatureData().pageSize(), 16u);
}

TEST_F(RegisteredCrypt, AppendedChunkKeepsItsContentWhenTheCallerChangesIt) {
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  OdBinaryData chunk;
  chunk.append(OdUInt8(1));
  pCrypt->appendDataToProcessSignature(chunk);
  EXPECT_EQ(pCrypt->signatureData().begin()->getPtr(), chunk.getPtr());  // no copy made
  // Until this write the caller and the list share one buffer. The write gives chunk a buffer of
  // its own, so the list still holds 1.
  chunk[0] = 2;
  EXPECT_EQ((*pCrypt->signatureData().begin())[0], 1);
}

}  // namespace
