// SPDX-License-Identifier: Apache-2.0
#include "InputFile.h"

#include "FileError.h"
#include "MemoryAdvice.h"
#include "ProgressLine.h"
#include "WideText.h"
#include "WindowsFileName.h"

#include "OdString.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/vfs.h>
#endif

namespace cli {

namespace {
// A large read is split among up to eight readers, each with a part of its own, all through the
// one open file. The copy is not what takes the time: the first touch of fresh memory is, which
// on a virtual machine whose host hands memory back lazily costs more than a second a gibibyte,
// and it spreads over processors.
const unsigned kMostReaders = 8;
// The most that one system call reads; while a progress line runs, a piece small enough that
// the line moves in steps (a few milliseconds of reading each).
const size_t kLargestRead = size_t(1) << 30;
const size_t kLargestReadShown = size_t(8) << 20;
const char kChanged[] = "changed while it was read";
const char kShorter[] = "became shorter while it was read";

std::function<void(OdUInt64)>& hookBeforeRead() {
  static std::function<void(OdUInt64)> hook;
  return hook;
}

#ifdef _WIN32
std::string reasonOfWindowsError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::strerror(EACCES);
    default:
      return windowsErrorText(code);
  }
}
#endif

// Standard input up to n bytes at a time; 0 at its end.
size_t readStandardInput(OdUInt8* p, size_t n) {
  const size_t piece = n > kLargestRead ? kLargestRead : n;
  for (;;) {
#ifdef _WIN32
    const int got = ::_read(0, p, unsigned(piece));
#else
    const ssize_t got = ::read(STDIN_FILENO, p, piece);
#endif
    if (got >= 0) return size_t(got);
    if (errno != EINTR) throw FileError(InputFile::nameOf("-"), std::strerror(errno));
  }
}

// Bytes read on to the end of their source, kept in blocks: no block is copied as more come.
class HeldBytes : public InputBytes {
 public:
  static const size_t kBlock = size_t(4) << 20;

  OdUInt64 size() const { return m_size; }
  // The free room at the end, in a new block when the last one is full.
  std::pair<OdUInt8*, size_t> room() {
    if (m_size == OdUInt64(m_blocks.size()) * kBlock) m_blocks.emplace_back(new OdUInt8[kBlock]);
    const size_t at = size_t(m_size % kBlock);
    return {m_blocks.back().get() + at, kBlock - at};
  }
  void grow(size_t n) { m_size += n; }

  size_t readAt(OdUInt64 offset, OdUInt8* p, size_t n) const override {
    size_t done = 0;
    while (done < n && offset < m_size) {
      const size_t at = size_t(offset % kBlock);
      size_t piece = kBlock - at;
      if (piece > n - done) piece = n - done;
      if (piece > m_size - offset) piece = size_t(m_size - offset);
      std::memcpy(p + done, m_blocks[size_t(offset / kBlock)].get() + at, piece);
      done += piece;
      offset += piece;
    }
    return done;
  }

 private:
  std::vector<std::unique_ptr<OdUInt8[]>> m_blocks;
  OdUInt64 m_size = 0;
};

// Reads count bytes from offset into p, in parts among several readers when it is large.
void readInParts(const InputBytes& bytes, const std::string& name, OdUInt64 offset, OdUInt8* p,
                 OdUInt32 count, OdUInt32 partsFrom) {
  const auto readPart = [&](OdUInt32 from, OdUInt32 n) {
    if (bytes.readAt(offset + from, p + from, n) < n) throw FileError(name, kShorter);
  };
  const OdUInt32 wanted = count / partsFrom;
  const unsigned readers = wanted < kMostReaders ? unsigned(wanted) : kMostReaders;
  if (readers < 2) {
    readPart(0, count);
    return;
  }
  const OdUInt32 part = count / readers;
  std::exception_ptr failure;
  std::mutex failureLock;
  const auto guarded = [&](OdUInt32 from, OdUInt32 n) {
    try {
      readPart(from, n);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> others;
  for (unsigned i = 1; i < readers; ++i) {
    const OdUInt32 from = part * i, n = i + 1 < readers ? part : count - from;
    others.emplace_back(guarded, from, n);
  }
  guarded(0, part);
  for (std::thread& t : others) t.join();
  if (failure) std::rethrow_exception(failure);
}
}  // namespace

// The regular file, open for reading once; every read gives its offset.
class InputFile::OpenFile : public InputBytes {
 public:
  explicit OpenFile(const std::string& path) : m_path(path) {
#ifdef _WIN32
    // Others may read and write it meanwhile, but not rename or delete it.
    m_handle = ::CreateFileW(fileSystemName(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE)
      throw FileError(path, reasonOfWindowsError(GetLastError()));
    if (::GetFileType(m_handle) != FILE_TYPE_DISK) {
      ::CloseHandle(m_handle);
      throw FileError(path, kChanged);
    }
#else
    // Not waiting for a writer, should the name lead to a named pipe by now.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd < 0) throw FileError(path, std::strerror(errno));
    struct stat record;
    if (::fstat(m_fd, &record) != 0 || !S_ISREG(record.st_mode)) {
      ::close(m_fd);
      throw FileError(path, kChanged);  // it was a regular file a moment ago
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
#endif
  }
  ~OpenFile() override {
#ifdef _WIN32
    ::CloseHandle(m_handle);
#else
    ::close(m_fd);
#endif
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // False where the size that the system gives is no measure of the content: the files of /proc
  // and /sys are made as they are read (most of /sys say 4096 bytes, whatever they hold).
  bool sizeIsTheContent() const {
#ifdef __linux__
    const long kProcMagic = 0x9fa0, kSysMagic = 0x62656572;
    struct statfs system;
    if (::fstatfs(m_fd, &system) == 0 &&
        (long(system.f_type) == kProcMagic || long(system.f_type) == kSysMagic))
      return false;
#endif
    return true;
  }

  FileIdentity identity() const {
#ifdef _WIN32
    return identityOfOpenFile(m_handle);
#else
    return identityOfOpenFile(m_fd);
#endif
  }

  size_t readAt(OdUInt64 offset, OdUInt8* p, size_t n) const override {
    size_t got = 0;
    const size_t largest = ProgressLine::running() ? kLargestReadShown : kLargestRead;
    while (got < n) {
      const size_t piece = n - got > largest ? largest : n - got;
      const OdUInt64 at = offset + got;
#ifdef _WIN32
      OVERLAPPED position{};
      position.Offset = DWORD(at & 0xFFFFFFFFu);
      position.OffsetHigh = DWORD(at >> 32);
      DWORD done = 0;
      if (::ReadFile(m_handle, p + got, DWORD(piece), &done, &position) == FALSE) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) break;
        throw FileError(m_path, reasonOfWindowsError(code));
      }
#else
      const ssize_t done = ::pread(m_fd, p + got, piece, off_t(at));
      if (done < 0) {
        if (errno == EINTR) continue;
        throw FileError(m_path, std::strerror(errno));
      }
#endif
      if (done == 0) break;
      got += size_t(done);
      ProgressLine::count(std::uint64_t(done));
    }
    return got;
  }

 private:
  std::string m_path;
#ifdef _WIN32
  HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
  int m_fd = -1;
#endif
};

InputFile::InputFile(const std::string& path, const SizeLimit& limit, OdUInt32 partsFrom)
    : m_path(path), m_name(nameOf(path)), m_nPartsFrom(partsFrom > 0 ? partsFrom : 1) {
  if (isStandardInput()) {
#ifdef _WIN32
    ::_setmode(0, _O_BINARY);  // the bytes as they are, no line-end translation
#endif
    readToEnd([](OdUInt64, OdUInt8* p, size_t n) { return readStandardInput(p, n); }, limit);
    return;
  }
  const PathFacts facts = examinePath(path);
  // Checked first: opening a device may do more than open it.
  if (facts.kind != PathKind::kRegular && facts.kind != PathKind::kMissing)
    throw FileError(path, unreadableKindReason(facts.kind));
  std::shared_ptr<const OpenFile> pFile = std::make_shared<OpenFile>(path);
  m_pFile = pFile;
  m_opened = pFile->identity();
  // A size of 0 may still have content: such a file is read on to its end.
  if (m_opened.size == 0 || !pFile->sizeIsTheContent()) {
    readToEnd([&](OdUInt64 offset, OdUInt8* p, size_t n) { return pFile->readAt(offset, p, n); },
              limit);
    checkUnchanged();
    return;
  }
  if (m_opened.size > limit.bytes) throw FileError(m_name, tooLargeReason(m_opened.size, limit));
  m_pBytes = pFile;
  m_size = m_left = m_opened.size;
}

InputFile::~InputFile() = default;

void InputFile::readToEnd(const std::function<size_t(OdUInt64, OdUInt8*, size_t)>& next,
                          const SizeLimit& limit) {
  std::shared_ptr<HeldBytes> pHeld = std::make_shared<HeldBytes>();
  for (;;) {
    const std::pair<OdUInt8*, size_t> room = pHeld->room();
    const size_t got = next(pHeld->size(), room.first, room.second);
    if (got == 0) break;
    pHeld->grow(got);
    if (pHeld->size() > limit.bytes) throw FileError(m_name, tooLongReason(limit));
  }
  m_size = m_left = pHeld->size();
  m_pBytes = pHeld;
}

void InputFile::readInto(OdUInt8* p, OdUInt32 count) {
  if (count > m_left) throw FileError(m_name, kShorter);
  if (count == 0) return;
  const OdUInt64 offset = m_size - m_left;
  if (hookBeforeRead()) hookBeforeRead()(offset);
  readInParts(*m_pBytes, m_name, offset, p, count, m_nPartsFrom);
  m_left -= count;
  if (m_left == 0) checkUnchanged();
}

OdBinaryData InputFile::read(OdUInt32 count) {
  OdBinaryData bytes;
  if (count == 0) return bytes;
  bytes.resizeForOverwrite(count);
  OdUInt8* p = bytes.asArrayPtr();
  preferLargePages(p, count);
  readInto(p, count);
  return bytes;
}

std::vector<OdBinaryData> InputFile::readChunks(OdUInt64 maxChunk) {
  if (maxChunk == 0 || maxChunk > 0xFFFFFFFFu) maxChunk = 0xFFFFFFFFu;
  std::vector<OdBinaryData> chunks;
  do {
    chunks.push_back(read(OdUInt32(m_left < maxChunk ? m_left : maxChunk)));
  } while (m_left > 0);
  return chunks;
}

OdStreamBufPtr InputFile::stream() const {
  return newInputStream(m_pBytes, m_size, m_name);
}

void InputFile::checkUnchanged() const {
  if (!m_pFile) return;  // standard input: nothing to compare
  bool unchanged = m_pFile->identity().unchangedFrom(m_opened);
  try {
    unchanged = unchanged && examinePath(m_path).identity.unchangedFrom(m_opened);
  } catch (const FileError&) {
    unchanged = false;  // the name leads nowhere now
  }
  if (!unchanged) throw FileError(m_name, kChanged);
}

void InputFile::setHookBeforeRead(std::function<void(OdUInt64 offset)> hook) {
  hookBeforeRead() = std::move(hook);
}

}  // namespace cli
