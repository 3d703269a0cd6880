// SPDX-License-Identifier: Apache-2.0
// The paged list that holds the crypt service's data chunks.
#include "CryptAssertCapture.h"
#include "OdArray.h"
#include "OdLinkedArray.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

OdBinaryData chunkOf(std::vector<OdUInt8> bytes) {
  OdBinaryData d;
  for (OdUInt8 b : bytes) d.append(b);
  return d;
}

// One byte stands for each entry. An empty chunk has no first byte to read and gives 0xEE, so a
// test that relies on this marker must not use 0xEE as data.
std::vector<OdUInt8> firstBytes(const OdLinkedArray<OdBinaryData>& list) {
  std::vector<OdUInt8> out;
  for (auto it = list.begin(); it != list.end(); ++it)
    out.push_back(it->isEmpty() ? 0xEE : (*it)[0]);
  return out;
}

// Each entry holds its own index, so a walk shows the order as 0, 1, 2 and so on. The values
// repeat after 256 entries.
void fill(OdLinkedArray<OdBinaryData>& list, int n) {
  for (int i = 0; i < n; ++i) list.append(chunkOf({OdUInt8(i)}));
}

struct PageCase {
  int entries;
  OdUInt32 pages;
};

void PrintTo(const PageCase& c, std::ostream* os) {
  *os << c.entries << " entries in " << c.pages << " pages";
}

class LinkedArrayPages : public ::testing::TestWithParam<PageCase> {};

// The cases sit on both sides of the page edges: 16 entries fill one page, 17 need two, 33 need
// three, and an empty list has no page.
TEST_P(LinkedArrayPages, GrowsByWholePagesOfSixteenAndWalksInOrder) {
  OdLinkedArray<OdBinaryData> list;
  fill(list, GetParam().entries);
  EXPECT_EQ(list.size(), OdUInt32(GetParam().entries));
  EXPECT_EQ(list.pageCount(), GetParam().pages);
  EXPECT_EQ(list.pageSize(), 16u);
  std::vector<OdUInt8> expected;
  for (int i = 0; i < GetParam().entries; ++i) expected.push_back(OdUInt8(i));
  EXPECT_EQ(firstBytes(list), expected);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, LinkedArrayPages,
                         ::testing::Values(PageCase{0, 0}, PageCase{1, 1}, PageCase{16, 1},
                                           PageCase{17, 2}, PageCase{32, 2}, PageCase{33, 3}));

TEST(LinkedArray, ClearFreesPagesAndKeepsThePageSize) {
  OdLinkedArray<OdBinaryData> list;
  fill(list, 17);
  list.clear();
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.pageCount(), 0u);
  EXPECT_EQ(list.pageSize(), 16u);
  EXPECT_TRUE(list.begin() == list.end());
  // Filling again shows that a cleared list is still usable and starts over at its first entry.
  fill(list, 2);
  EXPECT_EQ(firstBytes(list), (std::vector<OdUInt8>{0, 1}));
}

TEST(LinkedArray, EntryHoldsAReferenceNotACopy) {
  OdLinkedArray<OdBinaryData> list;
  OdBinaryData chunk = chunkOf({1, 2, 3});
  list.append(chunk);
  EXPECT_EQ(list.begin()->getPtr(), chunk.getPtr());  // same buffer
  chunk[0] = 9;                                       // the caller's change copies its buffer
  EXPECT_EQ((*list.begin())[0], 1);
}

TEST(LinkedArray, RemoveLastAcrossAPageBoundaryRestoresTheList) {
  OdLinkedArray<OdBinaryData> list;
  fill(list, 16);
  list.append(chunkOf({99}));
  ASSERT_EQ(list.pageCount(), 2u);
  // Entry 17 is alone on the second page, so removing it has to free that page too. The append of
  // 42 then shows that a page can be opened there again.
  list.removeLast();
  EXPECT_EQ(list.size(), 16u);
  EXPECT_EQ(list.pageCount(), 1u);
  list.append(chunkOf({42}));
  EXPECT_EQ(firstBytes(list).back(), 42);
  while (!list.isEmpty()) list.removeLast();
  EXPECT_EQ(list.pageCount(), 0u);
  EXPECT_TRUE(list.begin() == list.end());
}

TEST(LinkedArray, FailedPageAllocationRaisesCode9AndLeavesTheListUnchanged) {
  OdLinkedArray<OdBinaryData> list;
  fill(list, 16);
  const OdBinaryData chunk = chunkOf({7});
  // Set after the list is filled and the chunk is built, so that neither of them takes the
  // failure. It is switched off on both ways out, or a later allocation could be hit.
  odrxSetAllocFailure(1);  // the next allocation is the new page
  try {
    list.append(chunk);
    odrxSetAllocFailure(0);
    FAIL() << "no error raised";
  } catch (const OdError& e) {
    odrxSetAllocFailure(0);
    EXPECT_EQ(e.code(), 9);
  }
  // A count raised before the page was there would show here as 17, and the walk below would run
  // past the last page.
  EXPECT_EQ(list.size(), 16u);
  EXPECT_EQ(list.pageCount(), 1u);
  EXPECT_EQ(firstBytes(list).size(), 16u);
}

TEST(LinkedArray, TakingAnEntryPastTheEndIsReportedAndRaisesCode28) {
  AssertCapture capture;
  OdLinkedArray<OdBinaryData> list;
  fill(list, 3);
  auto it = list.end();
  try {
    (void)*it;
    FAIL() << "no error raised";
  } catch (const OdError& e) {
    EXPECT_EQ(e.code(), 28);
  }
  ASSERT_EQ(AssertCapture::reports().size(), 1u);
  EXPECT_EQ(AssertCapture::reports()[0].expression, "Invalid Execution.");
  EXPECT_EQ(AssertCapture::reports()[0].source, "PrivateInterfaces/OdLinkedArray");
  EXPECT_EQ(AssertCapture::reports()[0].line, 138);
}

TEST(LinkedArray, EmptyChunkIsAnEntryLikeAnyOther) {
  OdLinkedArray<OdBinaryData> list;
  list.append(chunkOf({1}));
  list.append(OdBinaryData());
  list.append(chunkOf({3}));
  EXPECT_EQ(firstBytes(list), (std::vector<OdUInt8>{1, 0xEE, 3}));
}

}  // namespace
