// SPDX-License-Identifier: Apache-2.0
#include "OdArray.h"
#include "OdString.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {
// Checks the copy-on-write array: sharing between copies, separation on the first write, index
// checks, growth, and failure of an allocation. The index test also looks at the platform's assert
// report, which a scoped capture gathers in a static list because the handler is a plain function;
// its destructor puts the earlier handler back.
struct AssertCapture {
  static std::vector<std::string>& seen() {
    static std::vector<std::string> s;
    return s;
  }
  static void handler(const char* e, const char* src, int line) {
    seen().push_back(std::string(e) + "|" + src + "|" + std::to_string(line));
  }
  AssertCapture() {
    seen().clear();
    previous = odSetAssertFunc(handler);
  }
  ~AssertCapture() { odSetAssertFunc(previous); }
  OdAssertFuncPtr previous;
};

TEST(OdArray, WriteAfterCopyLeavesTheOtherHolderUntouched) {
  OdBinaryData a;
  a.resize(4, 7);
  OdBinaryData b(a);
  EXPECT_EQ(a.getPtr(), b.getPtr());  // shared until the first write
  b[1] = 9;
  EXPECT_NE(a.getPtr(), b.getPtr());
  EXPECT_EQ(7, a[1]);
  EXPECT_EQ(9, b[1]);
}

// Every round copies the shared array and writes to the copy, which must move to a buffer of its
// own first. Thread 3 writes 5 each time and so sums to 10000, while the shared elements must all
// still be 1.
TEST(OdArray, CopiesOnManyThreadsEachWriteTheirOwnBuffer) {
  OdBinaryData shared;
  shared.resize(1024, 1);
  std::vector<std::thread> threads;
  std::vector<int> sums(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        OdBinaryData mine(shared);
        mine[unsigned(t)] = OdUInt8(t + 2);
        sums[size_t(t)] += mine[unsigned(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(2000 * (t + 2), sums[size_t(t)]);
  for (unsigned i = 0; i < shared.size(); ++i) ASSERT_EQ(1, shared[i]);
}

TEST(OdArray, IndexPastTheEndReportsAndRaises) {
  AssertCapture capture;
  OdBinaryData a;
  a.resize(2);
  // With two elements the valid indexes are 0 and 1, so 2 is the first one refused.
  EXPECT_THROW(a[2], OdError_InvalidIndex);
  ASSERT_EQ(1u, AssertCapture::seen().size());
  EXPECT_EQ("Invalid Execution.|PrivateInterfaces/OdArray|803", AssertCapture::seen()[0]);
}

TEST(OdArray, FailedAllocationRaisesCodeNine) {
  OdBinaryData a;
  odrxSetAllocFailure(1);
  try {
    a.resize(100);
    odrxSetAllocFailure(0);
    FAIL() << "no error";
  } catch (const OdError& e) {
    odrxSetAllocFailure(0);
    EXPECT_EQ(eOutOfMemory, e.code());
  }
  EXPECT_EQ(0u, a.size());
}

TEST(OdArray, NonTrivialElementsSurviveGrowthAndSharing) {
  OdArray<OdString> a;
  for (int i = 0; i < 100; ++i) a.append(OdString().format(OD_T("item %d"), i));
  OdArray<OdString> b(a);
  b.removeAt(0);
  b.insertAt(0, OdString(OD_T("first")));
  // The argument refers into the array that is growing, so its value must survive a change of
  // buffer. b holds 100 elements at this point, which puts the new one at index 100.
  b.append(b[1]);  // an element of the same array
  EXPECT_EQ(OdString(OD_T("item 0")), a[0]);
  EXPECT_EQ(OdString(OD_T("first")), b[0]);
  EXPECT_EQ(OdString(OD_T("item 1")), b[100]);
  EXPECT_EQ(100u, a.size());
  EXPECT_EQ(101u, b.size());
}

TEST(OdArray, ResizeClearsNewBytes) {
  OdBinaryData a;
  a.resize(3, 0xAA);
  a.resize(1);
  // Bytes 1 and 2 held 0xAA before the array shrank to one element; growing again must clear them,
  // not bring the old values back.
  a.resize(64);
  EXPECT_EQ(0xAA, a[0]);
  for (unsigned i = 1; i < 64; ++i) ASSERT_EQ(0, a[i]);
}
}  // namespace
