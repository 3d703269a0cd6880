// SPDX-License-Identifier: Apache-2.0
// Arrays over a shared, reference-counted buffer that is copied on the first write.
#ifndef OD_ARRAY_H
#define OD_ARRAY_H

#include "OdAlloc.h"
#include "OdDiagnostics.h"
#include "OdError.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// The header in front of an array's elements. The empty buffer is shared by every empty array and
// never freed.
struct alignas(16) OdArrayBuffer {
  // Counts the arrays on this buffer. addRef and releaseBuffer skip the empty buffer, so its
  // counter is left alone however many empty arrays point at it.
  std::atomic<int> m_nRefCounter;
  // Least number of elements to add when an append outgrows the buffer; grownCapacity reads zero
  // or less as 8.
  int m_nGrowBy;
  unsigned int m_nAllocated;
  // Only the first m_nLength slots hold constructed elements. Those from there up to m_nAllocated
  // are raw memory and must not be read, assigned or destroyed.
  unsigned int m_nLength;

  static PLATFORM_EXPORT OdArrayBuffer g_empty_array_buffer;
};

// Reports an index outside the array and raises OdError_InvalidIndex.
[[noreturn]] PLATFORM_EXPORT void odArrayThrowInvalidIndex();

// An array is one pointer to its elements, with the header just before them. Copying shares the
// buffer; every writing member goes through makeUnique before it touches an element, and a new one
// must do the same or the change shows in other arrays.
template <class T>
class OdArray {
 public:
  typedef unsigned int size_type;
  typedef T value_type;
  typedef T* iterator;
  typedef const T* const_iterator;

  OdArray() noexcept : m_pData(dataOf(&OdArrayBuffer::g_empty_array_buffer)) {}
  // The number is capacity, not size: OdArray(10) has room for 10 elements and size() 0.
  // Delegating to the default constructor first gives the destructor a valid buffer if allocate
  // raises.
  explicit OdArray(size_type physicalLength, int growBy = 8) : OdArray() {
    if (physicalLength > 0) {
      m_pData = dataOf(allocate(physicalLength, growBy));
    }
  }
  OdArray(const OdArray& other) noexcept : m_pData(other.m_pData) { addRef(); }
  OdArray(OdArray&& other) noexcept : m_pData(other.m_pData) {
    // The source gets the empty buffer, not null, because buffer() steps back from m_pData without
    // a check.
    other.m_pData = dataOf(&OdArrayBuffer::g_empty_array_buffer);
  }
  ~OdArray() { releaseBuffer(buffer()); }

  OdArray& operator=(const OdArray& other) noexcept {
    if (other.m_pData != m_pData) {
      OdArrayBuffer* old = buffer();
      m_pData = other.m_pData;
      addRef();
      // The old buffer goes last: other may itself live in one of the elements destroyed here.
      releaseBuffer(old);
    }
    return *this;
  }
  OdArray& operator=(OdArray&& other) noexcept {
    if (this != &other) {
      releaseBuffer(buffer());
      m_pData = other.m_pData;
      other.m_pData = dataOf(&OdArrayBuffer::g_empty_array_buffer);
    }
    return *this;
  }

  size_type size() const noexcept { return buffer()->m_nLength; }
  size_type length() const noexcept { return buffer()->m_nLength; }
  size_type logicalLength() const noexcept { return buffer()->m_nLength; }
  size_type physicalLength() const noexcept { return buffer()->m_nAllocated; }
  bool isEmpty() const noexcept { return size() == 0; }
  bool empty() const noexcept { return size() == 0; }
  // True when another array shares this buffer.
  bool isShared() const noexcept { return buffer()->m_nRefCounter.load() > 1; }

  const T* getPtr() const noexcept { return m_pData; }
  const T* data() const noexcept { return m_pData; }
  // Writable access: copies a shared buffer first.
  T* asArrayPtr() {
    // Passing the present capacity keeps reserved room when a shared buffer is copied. The pointer
    // is good for writing only until the array is copied or reallocated; after a copy it would
    // write into the shared buffer.
    makeUnique(physicalLength());
    return m_pData;
  }
  T* data() { return asArrayPtr(); }

  const T& operator[](size_type index) const {
    checkIndex(index);
    return m_pData[index];
  }
  // Copies a shared buffer even if the caller only reads; getAt or a const array avoids that. The
  // index is checked first, so a bad one raises before anything is copied.
  T& operator[](size_type index) {
    checkIndex(index);
    makeUnique(physicalLength());
    return m_pData[index];
  }
  const T& at(size_type index) const { return (*this)[index]; }
  T& at(size_type index) { return (*this)[index]; }
  const T& getAt(size_type index) const { return (*this)[index]; }
  OdArray& setAt(size_type index, const T& value) {
    (*this)[index] = value;
    return *this;
  }
  const T& first() const { return (*this)[0]; }
  // On an empty array size() - 1 wraps to the largest unsigned value, which checkIndex rejects.
  const T& last() const { return (*this)[size() - 1]; }

  const_iterator begin() const noexcept { return m_pData; }
  const_iterator end() const noexcept { return m_pData + size(); }
  // A range-for over a non-const array lands here and so copies a shared buffer; loop over a const
  // reference to read.
  iterator begin() { return asArrayPtr(); }
  iterator end() { return asArrayPtr() + size(); }

  // New elements are value-initialised (bytes become 0). Plain data sized up from empty comes
  // as zeroed memory, so pages that are never written are never committed.
  OdArray& resize(size_type newLength) {
    resizeImpl(newLength, nullptr, true);
    return *this;
  }
  OdArray& resize(size_type newLength, const T& value) {
    // value may be an element of this array, which makeUnique can move away before the fill
    // starts.
    T copy(value);
    resizeImpl(newLength, &copy, true);
    return *this;
  }
  // For plain data only: new elements are left for the caller to overwrite. The caller must write
  // every new element before the array is read.
  OdArray& resizeForOverwrite(size_type newLength) {
    static_assert(std::is_trivially_copyable<T>::value, "plain data only");
    resizeImpl(newLength, nullptr, false);
    return *this;
  }
  OdArray& setLogicalLength(size_type newLength) { return resize(newLength); }
  OdArray& reserve(size_type physicalLength) {
    // An unshared buffer never shrinks here. A shared one is replaced even for a smaller request:
    // with length 5 and capacity 16, reserve(3) gives a private buffer of 5.
    if (physicalLength > this->physicalLength() || isShared()) makeUnique(physicalLength);
    return *this;
  }
  OdArray& setPhysicalLength(size_type physicalLength) { return reserve(physicalLength); }

  OdArray& push_back(const T& value) { return append(value); }
  OdArray& append(const T& value) {
    T copy(value);  // value may live in this array
    size_type n = size();
    makeUnique(grownCapacity(n + 1));
    // The length goes up only after the element exists, so a constructor that throws leaves the
    // array with its n elements.
    new (m_pData + n) T(std::move(copy));
    buffer()->m_nLength = n + 1;
    return *this;
  }
  OdArray& append(const OdArray& other) {
    // The extra reference makes the buffer shared when an array is appended to itself, so
    // makeUnique copies the elements instead of moving them out from under keep.
    OdArray keep(other);  // other may be this array
    size_type n = size(), m = keep.size();
    if (m == 0) return *this;
    if (m > UINT_MAX - n) throw OdError(eOutOfMemory);
    makeUnique(grownCapacity(n + m));
    copyConstruct(m_pData + n, keep.m_pData, m);
    buffer()->m_nLength = n + m;
    return *this;
  }
  OdArray& insertAt(size_type index, const T& value) {
    size_type n = size();
    if (index > n) odArrayThrowInvalidIndex();
    append(value);
    // Taken after append, which may have replaced the buffer. The new element is then swapped down
    // from the end: X at index 1 of a, b, c goes a b c X, a b X c, a X b c.
    T* p = m_pData;
    for (size_type i = n; i > index; --i) std::swap(p[i], p[i - 1]);
    return *this;
  }
  OdArray& removeAt(size_type index) {
    checkIndex(index);
    makeUnique(physicalLength());
    size_type n = size();
    // Later elements move down one place, which leaves a moved-from element in the last slot to
    // destroy. The capacity stays.
    for (size_type i = index; i + 1 < n; ++i) m_pData[i] = std::move(m_pData[i + 1]);
    m_pData[n - 1].~T();
    buffer()->m_nLength = n - 1;
    return *this;
  }
  OdArray& removeLast() { return removeAt(size() - 1); }
  OdArray& clear() {
    if (!isEmpty()) {
      // A shared buffer is let go untouched for its other holders; an unshared one keeps its
      // capacity for reuse.
      if (isShared()) {
        *this = OdArray();
      } else {
        destroy(m_pData, size());
        buffer()->m_nLength = 0;
      }
    }
    return *this;
  }
  bool contains(const T& value, size_type start = 0) const {
    size_type index;
    return find(value, index, start);
  }
  // foundAt is written only on success. A start at or past the end finds nothing.
  bool find(const T& value, size_type& foundAt, size_type start = 0) const {
    for (size_type i = start; i < size(); ++i) {
      if (m_pData[i] == value) {
        foundAt = i;
        return true;
      }
    }
    return false;
  }

  friend bool operator==(const OdArray& a, const OdArray& b) {
    if (a.size() != b.size()) return false;
    for (size_type i = 0; i < a.size(); ++i)
      if (!(a.m_pData[i] == b.m_pData[i])) return false;
    return true;
  }
  friend bool operator!=(const OdArray& a, const OdArray& b) { return !(a == b); }

 private:
  // Chooses memcpy and memset over element-by-element construction.
  static constexpr bool kPlain = std::is_trivially_copyable<T>::value;

  // The header's size is a multiple of 16, so the elements keep the alignment of the allocation up
  // to 16 bytes.
  static T* dataOf(OdArrayBuffer* b) noexcept { return reinterpret_cast<T*>(b + 1); }
  OdArrayBuffer* buffer() const noexcept { return reinterpret_cast<OdArrayBuffer*>(m_pData) - 1; }
  static bool isEmptyBuffer(const OdArrayBuffer* b) noexcept {
    return b == &OdArrayBuffer::g_empty_array_buffer;
  }

  void addRef() noexcept {
    OdArrayBuffer* b = buffer();
    if (!isEmptyBuffer(b)) b->m_nRefCounter.fetch_add(1);
  }
  static void releaseBuffer(OdArrayBuffer* b) noexcept {
    if (isEmptyBuffer(b)) return;
    // fetch_sub gives the count before the subtraction, so 1 means this was the last holder, and
    // just one thread can see it.
    if (b->m_nRefCounter.fetch_sub(1) == 1) {
      destroy(dataOf(b), b->m_nLength);
      b->~OdArrayBuffer();
      ::odrxFree(b);
    }
  }

  static OdArrayBuffer* allocate(size_type capacity, int growBy, bool zeroed = false) {
    // Keeps the byte count below from wrapping around size_t, which would give a block far too
    // small.
    const size_t maxElements = (SIZE_MAX - sizeof(OdArrayBuffer)) / sizeof(T);
    if (capacity > maxElements) throw OdError(eOutOfMemory);
    const size_t bytes = sizeof(OdArrayBuffer) + size_t(capacity) * sizeof(T);
    void* p = zeroed ? ::odrxAllocZeroed(bytes) : ::odrxAlloc(bytes);
    if (p == nullptr) throw OdError(eOutOfMemory);
    OdArrayBuffer* b = new (p) OdArrayBuffer;
    b->m_nRefCounter.store(1);
    b->m_nGrowBy = growBy;
    b->m_nAllocated = capacity;
    // The length stays 0 until the caller has built the elements, so a release never destroys raw
    // memory.
    b->m_nLength = 0;
    return b;
  }

  size_type grownCapacity(size_type needed) const {
    size_type capacity = physicalLength();
    if (needed <= capacity) return capacity;
    // Grow geometrically so that repeated appends stay linear in total.
    OdUInt64 grown = OdUInt64(capacity) + capacity / 2;
    // With a step of 8, capacity 10 grows to 18, since half of it adds only 5; from 16 up the half
    // is at least as large, so 100 grows to 150.
    OdUInt64 step = buffer()->m_nGrowBy > 0 ? OdUInt64(buffer()->m_nGrowBy) : 8;
    if (grown < OdUInt64(capacity) + step) grown = OdUInt64(capacity) + step;
    if (grown < needed) grown = needed;
    if (grown > UINT_MAX) grown = UINT_MAX;
    return size_type(grown);
  }

  // Leaves this array as the only holder of a buffer of at least `capacity` elements.
  void makeUnique(size_type capacity) {
    OdArrayBuffer* old = buffer();
    if (!isShared() && !isEmptyBuffer(old) && capacity <= old->m_nAllocated) return;
    // A request below the length is raised to it, so no element is lost.
    if (capacity < old->m_nLength) capacity = old->m_nLength;
    if (capacity == 0) return;
    OdArrayBuffer* b = allocate(capacity, isEmptyBuffer(old) ? 8 : old->m_nGrowBy);
    T* dst = dataOf(b);
    // A sole holder is only outgrowing its buffer and can move its elements; otherwise other
    // arrays still need them and they are copied.
    const bool sole = !isEmptyBuffer(old) && old->m_nRefCounter.load() == 1;
    try {
      if (isEmptyBuffer(old)) {
        // nothing to carry over
      } else if (sole) {
        moveConstruct(dst, m_pData, old->m_nLength);
      } else {
        copyConstruct(dst, m_pData, old->m_nLength);
      }
    } catch (...) {
      ::odrxFree(b);
      throw;
    }
    b->m_nLength = old->m_nLength;
    if (sole) old->m_nLength = 0;  // the elements moved out; nothing left to destroy
    m_pData = dst;
    releaseBuffer(old);
  }

  void resizeImpl(size_type newLength, const T* fill, bool initialise) {
    size_type n = size();
    if (newLength == n) return;
    if (newLength < n) {
      makeUnique(physicalLength());
      destroy(m_pData + newLength, n - newLength);
      buffer()->m_nLength = newLength;
      return;
    }
    // Only an array on the empty buffer takes this path. One that was cleared or reserved keeps
    // its buffer and is zeroed by the memset below.
    if (kPlain && initialise && fill == nullptr && isEmptyBuffer(buffer())) {
      m_pData = dataOf(allocate(newLength, 8, true));
      buffer()->m_nLength = newLength;
      return;
    }
    // An exact size for one large resize; growth steps for small ones.
    makeUnique(newLength > physicalLength() ? newLength : physicalLength());
    T* p = m_pData + n;
    size_type count = newLength - n;
    if (fill != nullptr) {
      for (size_type i = 0; i < count; ++i) new (p + i) T(*fill);
    } else if (kPlain) {
      if (initialise) std::memset(static_cast<void*>(p), 0, size_t(count) * sizeof(T));
    } else {
      // Compiled for every T that uses resize, even with a fill value, so T needs a default
      // constructor.
      for (size_type i = 0; i < count; ++i) new (p + i) T();
    }
    buffer()->m_nLength = newLength;
  }

  static void copyConstruct(T* dst, const T* src, size_type count) {
    if (kPlain) {
      if (count) std::memcpy(static_cast<void*>(dst), src, size_t(count) * sizeof(T));
      return;
    }
    size_type i = 0;
    try {
      for (; i < count; ++i) new (dst + i) T(src[i]);
    } catch (...) {
      // Undoes the elements built so far; the caller's length does not count them yet.
      destroy(dst, i);
      throw;
    }
  }
  static void moveConstruct(T* dst, T* src, size_type count) {
    if (kPlain) {
      if (count) std::memcpy(static_cast<void*>(dst), src, size_t(count) * sizeof(T));
      return;
    }
    for (size_type i = 0; i < count; ++i) {
      new (dst + i) T(std::move(src[i]));
      // Each source is destroyed as soon as it is moved, which is why makeUnique then sets the old
      // length to 0.
      src[i].~T();
    }
  }
  static void destroy(T* p, size_type count) noexcept {
    if (!std::is_trivially_destructible<T>::value)
      for (size_type i = count; i > 0; --i) p[i - 1].~T();
  }
  void checkIndex(size_type index) const {
    if (index >= size()) odArrayThrowInvalidIndex();
  }

  // Never null: it points just past a header, that of the empty buffer when nothing is allocated.
  T* m_pData;
};

typedef OdArray<OdUInt8> OdBinaryData;
typedef OdArray<OdUInt32> OdUInt32Array;

#endif  // OD_ARRAY_H
