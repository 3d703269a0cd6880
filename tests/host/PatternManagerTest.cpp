// SPDX-License-Identifier: Apache-2.0
#include "HostTestServices.h"

#include "OdHatchPatternManager.h"
#include "RxObjectImpl.h"

#include <gtest/gtest.h>

namespace {
// Checks how the services object makes its hatch pattern manager on first request, keeps it and
// lets it go. A test selects the registered class with useClass and then calls patternManager;
// CountingManager reports through these globals how many managers were made and how many are
// alive. The failure tests use makers that give the wrong object or none, and some ask again
// afterwards to show that a failed call leaves nothing behind.
int g_made = 0;
int g_alive = 0;
bool g_managerGoneAtCleanUp = false;
int g_cleanUps = 0;

class CountingManager : public OdHatchPatternManager {
 public:
  CountingManager() {
    ++g_made;
    ++g_alive;
  }
  ~CountingManager() override { --g_alive; }
  // Stores the pointer without owning it, so a test can see that the services passed themselves
  // in.
  void setApplicationService(OdDbBaseHostAppServices* pService) override { m_pService = pService; }
  OdDbBaseHostAppServices* applicationService() const override { return m_pService; }
  void clear() override {}

 private:
  OdDbBaseHostAppServices* m_pService = nullptr;
};

OdRxObjectPtr makeCountingManager() {
  return OdRxObjectPtr(RxObjectImpl<CountingManager, OdHatchPatternManager>::createObject());
}
OdRxObjectPtr makeStream() {
  // A valid object of an unrelated class, which gets past the null check and fails only on its
  // kind.
  return OdRxObjectPtr(OdMemoryStream::createNew());
}
OdRxObjectPtr makeNothing() {
  return OdRxObjectPtr();
}

// A running platform whose pattern manager class is made by the given pseudo-constructor (null:
// no class registered).
class PatternManagerTest : public ::testing::Test {
 protected:
  PatternManagerTest() : m_session(&m_services) {}
  void useClass(OdPseudoConstructorType pseudoConstr) {
    // Starting the platform registers a default class, so that one has to go before another is
    // registered.
    odrxUnregisterHatchPatternManager();
    if (pseudoConstr != nullptr) odrxRegisterHatchPatternManager(pseudoConstr);
  }
  void SetUp() override {
    // The globals outlive a test, so each one starts from zero.
    g_made = 0;
    g_alive = 0;
  }
  // Runs before the fixture's members are destroyed, so the class is unregistered while the
  // platform is still running.
  void TearDown() override { useClass(nullptr); }

  // Must stay before m_session: members are made in this order and destroyed in reverse, so the
  // platform stops before its services go.
  TestServices m_services;
  PlatformSession m_session;
};

TEST_F(PatternManagerTest, DefaultClassIsRegisteredAtInitialisation) {
  ASSERT_NE(nullptr, OdHatchPatternManager::desc());
  OdHatchPatternManager* pManager = m_services.patternManager();
  ASSERT_NE(nullptr, pManager);
  EXPECT_EQ(static_cast<OdDbBaseHostAppServices*>(&m_services), pManager->applicationService());
}

TEST_F(PatternManagerTest, IsMadeOnceAndKeptWithOneReference) {
  useClass(&makeCountingManager);
  OdHatchPatternManager* pFirst = m_services.patternManager();
  OdHatchPatternManager* pSecond = m_services.patternManager();
  EXPECT_EQ(pFirst, pSecond);
  EXPECT_EQ(1, g_made);
  // The single reference is the one the services keep; the returned plain pointer adds none.
  EXPECT_EQ(1, pFirst->numRefs());
  EXPECT_EQ(static_cast<OdDbBaseHostAppServices*>(&m_services), pFirst->applicationService());
}

TEST_F(PatternManagerTest, NoRegisteredClassRaisesNotInitialisedAndALaterCallTriesAgain) {
  useClass(nullptr);
  try {
    m_services.patternManager();
    FAIL() << "no error";
  } catch (const OdError& e) {
    EXPECT_EQ(255, int(e.code()));
  }
  // The failed call stored nothing, so a class registered later is picked up by the next call.
  useClass(&makeCountingManager);
  EXPECT_NE(nullptr, m_services.patternManager());
  EXPECT_EQ(1, g_made);
}

TEST_F(PatternManagerTest, ObjectOfAnotherClassRaisesNotThatKindOfClass) {
  useClass(&makeStream);
  try {
    m_services.patternManager();
    FAIL() << "no error";
  } catch (const OdError_NotThatKindOfClass& e) {
    EXPECT_EQ(OdStreamBuf::desc(), e.objectClass());
    EXPECT_EQ(OdHatchPatternManager::desc(), e.wantedClass());
  }
  // The rejected stream was not kept as the manager, so the next call makes a fresh object.
  useClass(&makeCountingManager);
  EXPECT_NE(nullptr, m_services.patternManager());
}

TEST_F(PatternManagerTest, ClassThatMakesNoObjectRaisesNotInitialised) {
  useClass(&makeNothing);
  try {
    m_services.patternManager();
    FAIL() << "no error";
  } catch (const OdError& e) {
    EXPECT_EQ(eNotInitializedYet, e.code());
  }
}

TEST_F(PatternManagerTest, AllocationFailureRaisesBadAllocationAndKeepsNoManager) {
  useClass(&makeCountingManager);
  odrxSetAllocFailure(1);
  EXPECT_THROW(m_services.patternManager(), std::bad_alloc);
  odrxSetAllocFailure(0);
  // The allocation failed before the constructor ran, so no manager was counted.
  EXPECT_EQ(0, g_made);
  EXPECT_NE(nullptr, m_services.patternManager());
}

void noteCleanUp() {
  ++g_cleanUps;
  // Reads g_alive at the moment of the call, which records whether the manager was destroyed
  // before the clean-up.
  g_managerGoneAtCleanUp = g_alive == 0;
}

TEST(HostServicesLifetime, DestructorCleansUpStaticDataAfterTheManagerIsGone) {
  g_cleanUps = 0;
  g_made = g_alive = 0;
  OdCleanUpStaticDataHook previous = odSetCleanUpStaticDataHook(&noteCleanUp);
  {
    TestServices services;
    PlatformSession session(&services);
    odrxUnregisterHatchPatternManager();
    odrxRegisterHatchPatternManager(&makeCountingManager);
    services.patternManager();
    ASSERT_EQ(1, g_alive);
    // Restarts the platform while the services live on, and leaves it running for the session's
    // destructor to stop. The single clean-up expected below therefore belongs to the services'
    // destructor.
    odrxUninitialize();
    odrxInitialize(&services);
  }
  EXPECT_EQ(1, g_cleanUps);
  EXPECT_TRUE(g_managerGoneAtCleanUp);

  g_cleanUps = 0;
  { TestHostOnlyServices hostOnly; }
  EXPECT_EQ(0, g_cleanUps);  // the host part alone leaves the static data alone
  odSetCleanUpStaticDataHook(previous);
}
}  // namespace
