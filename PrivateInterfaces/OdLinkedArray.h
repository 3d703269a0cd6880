// SPDX-License-Identifier: Apache-2.0
// A list of entries kept in pages of a fixed size. Pages come from the platform allocator, are
// chained both ways and never move, so an entry stays where it was put until the list is cleared
// or the entry is taken off the end.
#ifndef OD_LINKED_ARRAY_H
#define OD_LINKED_ARRAY_H

#include "OdAlloc.h"
#include "OdDiagnostics.h"
#include "OdError.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

template <class T>
class OdLinkedArray {
  struct Page {
    Page* m_pNext;
    Page* m_pPrev;
    OdUInt32 m_nUsed;

    // The entries follow the header, aligned for T.
    static constexpr size_t entriesOffset() {
      return (sizeof(Page) + alignof(T) - 1) / alignof(T) * alignof(T);
    }
    T* entries() {
      return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(this) + entriesOffset());
    }
    const T* entries() const {
      return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(this) +
                                        entriesOffset());
    }
  };
  static_assert(alignof(T) <= alignof(std::max_align_t), "the allocator aligns for max_align_t");

 public:
  typedef OdUInt32 size_type;

  // Walks the entries in order of appending.
  class const_iterator {
   public:
    const_iterator() = default;

    // The entry at the current position; walking past the end is reported and raises code 28.
    const T& operator*() const {
      if (m_pPage == nullptr || m_nIndex >= m_pPage->m_nUsed) {
        OdAssert("Invalid Execution.", "PrivateInterfaces/OdLinkedArray", 138);
        throw OdError_InvalidIndex();
      }
      return m_pPage->entries()[m_nIndex];
    }
    const T* operator->() const { return &**this; }
    const_iterator& operator++() {
      ++m_nIndex;
      while (m_pPage != nullptr && m_pPage->m_pNext != nullptr && m_nIndex >= m_pPage->m_nUsed) {
        m_nIndex -= m_pPage->m_nUsed;
        m_pPage = m_pPage->m_pNext;
      }
      return *this;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.m_pPage == b.m_pPage && a.m_nIndex == b.m_nIndex;
    }
    friend bool operator!=(const const_iterator& a, const const_iterator& b) { return !(a == b); }

   private:
    friend class OdLinkedArray;
    const_iterator(const Page* pPage, OdUInt32 nIndex) : m_pPage(pPage), m_nIndex(nIndex) {}
    const Page* m_pPage = nullptr;
    OdUInt32 m_nIndex = 0;
  };

  explicit OdLinkedArray(size_type pageSize = 16) : m_nPageSize(pageSize == 0 ? 1 : pageSize) {}
  ~OdLinkedArray() { clear(); }
  OdLinkedArray(const OdLinkedArray&) = delete;
  OdLinkedArray& operator=(const OdLinkedArray&) = delete;

  size_type size() const { return m_nCount; }
  bool isEmpty() const { return m_nCount == 0; }
  size_type pageCount() const { return m_nPages; }
  size_type pageSize() const { return m_nPageSize; }

  const_iterator begin() const { return const_iterator(m_pFirst, 0); }
  const_iterator end() const {
    return const_iterator(m_pLast, m_pLast == nullptr ? 0 : m_pLast->m_nUsed);
  }

  // Puts a copy of value after the last entry. A page that cannot be allocated raises
  // OdError(eOutOfMemory) and leaves the list as it was.
  void append(const T& value) {
    if (m_pLast != nullptr && m_pLast->m_nUsed < m_nPageSize) {
      new (m_pLast->entries() + m_pLast->m_nUsed) T(value);
      ++m_pLast->m_nUsed;
    } else {
      Page* pPage = newPage();
      try {
        new (pPage->entries()) T(value);
      } catch (...) {
        ::odrxFree(pPage);
        throw;
      }
      pPage->m_nUsed = 1;
      linkLast(pPage);
    }
    ++m_nCount;
  }

  // Takes the last entry off; a page left empty is freed.
  void removeLast() {
    if (m_pLast == nullptr || m_pLast->m_nUsed == 0) return;
    Page* pPage = m_pLast;
    pPage->entries()[--pPage->m_nUsed].~T();
    --m_nCount;
    if (pPage->m_nUsed == 0) {
      m_pLast = pPage->m_pPrev;
      if (m_pLast != nullptr) {
        m_pLast->m_pNext = nullptr;
      } else {
        m_pFirst = nullptr;
      }
      --m_nPages;
      ::odrxFree(pPage);
    }
  }

  // Drops every entry (the last of each page first) and frees the pages. The page size stays.
  void clear() {
    Page* pPage = m_pFirst;
    while (pPage != nullptr) {
      Page* pNext = pPage->m_pNext;
      for (OdUInt32 i = pPage->m_nUsed; i > 0; --i) pPage->entries()[i - 1].~T();
      ::odrxFree(pPage);
      pPage = pNext;
    }
    m_pFirst = nullptr;
    m_pLast = nullptr;
    m_nPages = 0;
    m_nCount = 0;
  }

 private:
  Page* newPage() const {
    const OdUInt64 bytes = OdUInt64(Page::entriesOffset()) + OdUInt64(m_nPageSize) * sizeof(T);
    if (bytes > SIZE_MAX) throw OdError(eOutOfMemory);
    void* p = ::odrxAlloc(size_t(bytes));
    if (p == nullptr) throw OdError(eOutOfMemory);
    Page* pPage = new (p) Page;
    pPage->m_pNext = nullptr;
    pPage->m_pPrev = nullptr;
    pPage->m_nUsed = 0;
    return pPage;
  }

  void linkLast(Page* pPage) {
    if (m_pLast == nullptr) {
      if (m_pFirst != nullptr) OdAssert("!_first", "PrivateInterfaces/OdLinkedArray", 153);
      m_pFirst = pPage;
    } else {
      if (m_pFirst == nullptr) OdAssert("_first", "PrivateInterfaces/OdLinkedArray", 159);
      m_pLast->m_pNext = pPage;
      pPage->m_pPrev = m_pLast;
    }
    m_pLast = pPage;
    ++m_nPages;
  }

  Page* m_pFirst = nullptr;
  Page* m_pLast = nullptr;
  OdUInt32 m_nPages = 0;
  OdUInt32 m_nPageSize;
  OdUInt32 m_nCount = 0;
};

#endif  // OD_LINKED_ARRAY_H
