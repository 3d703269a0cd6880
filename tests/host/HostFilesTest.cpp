// SPDX-License-Identifier: Apache-2.0
// The host program's file boundary: inputs sized and read whole (in parts when large), outputs
// that replace a file only when complete, and the refusals of what cannot be read or written.
// Runs on POSIX systems and, under Wine, on Windows (the rename there is the system's
// replace-with-write-through call).
#include "FileError.h"
#include "FileReplacement.h"
#include "InputFile.h"
#include "OutputTarget.h"

#include "OdStreamBuf.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#ifndef _WIN32
#include <climits>
#include <cstdlib>
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Opened in binary so that Windows translates no line ends. A file that can't be opened reads as
// an empty string, so a missing file and an empty one look the same here.
std::string contentOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates an existing file in place rather than making a new one, so its inode and permissions
// stay. The unnamed stream is destroyed at the end of the statement, which flushes and closes it
// before a caller reads or renames the file.
void writeContent(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string pattern(size_t n) {
  std::string bytes(n, '\0');
  // The term i / 251 keeps the bytes from repeating every 256 positions: byte 0 is 0, but byte 256
  // is (256 * 131 + 1) & 0xFF = 1. A chunk lost, repeated or put in the wrong place therefore
  // shows up in a comparison.
  for (size_t i = 0; i < n; ++i) bytes[i] = char((i * 131 + i / 251) & 0xFF);
  return bytes;
}

std::string textOf(const OdBinaryData& data) {
  return std::string(reinterpret_cast<const char*>(data.getPtr()), data.size());
}

// Gives each test a folder of its own under the system's temporary folder, so that whatever a
// failed write leaves behind can be found by listing that folder.
class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("telkoda-host-files-" + std::to_string(std::random_device()()));
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    // The armed failure outlives the test that set it, so it is taken back here as well, in case a
    // test ended before doing so itself.
    odrxSetFileWriteFailure(0, 0);
    std::error_code ignored;
    // The error code form doesn't throw, so a file that can't be removed doesn't fail the test.
    fs::remove_all(m_dir, ignored);
  }
  std::string path(const std::string& name) const { return (m_dir / name).string(); }
  // The names in the folder other than the given ones: what a failed write left behind.
  std::vector<std::string> strayFiles(const std::vector<std::string>& expected) const {
    std::vector<std::string> stray;
    // The listing isn't recursive: a subfolder counts as one name and its contents aren't looked
    // at.
    for (const auto& entry : fs::directory_iterator(m_dir)) {
      const std::string name = entry.path().filename().string();
      bool known = false;
      for (const std::string& e : expected) known = known || e == name;
      if (!known) stray.push_back(name);
    }
    return stray;
  }

  fs::path m_dir;
};

// The calls of the commits while it lives, in order, each with what it was made on.
class RecordedReplacementCalls {
 public:
  // Installs the recording functions and keeps the ones they displace for the destructor. Both
  // recorders pass the call on to the system's own, so a commit still does its real work while it
  // is recorded.
  RecordedReplacementCalls() : m_previous(cli::setReplacementCalls({recordSync, recordReplace})) {}
  ~RecordedReplacementCalls() {
    cli::setReplacementCalls(m_previous);
    // The list is shared by all objects of the class, so it is emptied for the next one. Two of
    // them shouldn't live at the same time.
    s_calls.clear();
  }
  const std::vector<std::string>& calls() const { return s_calls; }

 private:
  static std::string recordSync(int fd) {
#ifdef _WIN32
    s_calls.push_back("sync");
#else
    struct stat record;
    ::fstat(fd, &record);
    // The inode number tells which file or folder was synced, as a descriptor carries no name. An
    // entry reads like "sync file 1234".
    s_calls.push_back(std::string(S_ISDIR(record.st_mode) ? "sync folder " : "sync file ") +
                      std::to_string(record.st_ino));
#endif
    return cli::systemReplacementCalls().sync(fd);
  }
  static std::string recordReplace(const std::string& from, const std::string& to) {
    // Just the last parts of the paths are kept, so the expected text needs no folder. The first
    // name is the temporary file, the second the file it replaces.
    s_calls.push_back("replace " + fs::path(from).filename().string() + " by " +
                      fs::path(to).filename().string());
    return cli::systemReplacementCalls().replace(from, to);
  }

  // Static because the recorders are plain functions, with no object to reach a member through.
  static std::vector<std::string> s_calls;
  cli::ReplacementCalls m_previous;
};
std::vector<std::string> RecordedReplacementCalls::s_calls;

#ifndef _WIN32
unsigned modeOf(const std::string& path) {
  struct stat record;
  // The mask keeps the set-user-ID, set-group-ID and sticky bits along with the permissions.
  // 0xFFFF lies above 07777, so a failed stat can't be mistaken for a real mode.
  return ::stat(path.c_str(), &record) == 0 ? unsigned(record.st_mode & 07777) : 0xFFFFu;
}

// Sets the umask while it lives.
class Umask {
 public:
  // The umask belongs to the whole process, and the call that sets it returns the one before,
  // which the destructor puts back.
  explicit Umask(mode_t mask) : m_previous(::umask(mask)) {}
  ~Umask() { ::umask(m_previous); }

 private:
  mode_t m_previous;
};
#endif

TEST_F(HostFiles, InputIsReadWholeAndInChunksOfTheLimit) {
  const std::string bytes = pattern(100000);
  writeContent(path("in"), bytes);
  struct Case {
    OdUInt32 partFrom;  // a large read is split into parts from this size on
    OdUInt64 chunk;
    size_t chunks;
  };
  // The number of chunks is the size divided by the limit, rounded up: 100000 bytes at 30000 give
  // three full chunks and one of 10000, and at 99999 a second chunk of a single byte. Splitting a
  // read into parts must not change that number, which the first two cases compare.
  const Case cases[] = {{1u << 30, 0xFFFFFFFFu, 1},
                        {4096, 0xFFFFFFFFu, 1},
                        {4096, 30000, 4},
                        {1u << 30, 99999, 2},
                        {4096, 1, 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("chunk " + std::to_string(c.chunk) + ", parts from " + std::to_string(c.partFrom));
    cli::InputFile in(path("in"), cli::kNoSizeLimit, c.partFrom);
    EXPECT_EQ(bytes.size(), in.size());
    const std::vector<OdBinaryData> chunks = in.readChunks(c.chunk);
    ASSERT_EQ(c.chunks, chunks.size());
    std::string joined;
    for (const OdBinaryData& chunk : chunks) {
      EXPECT_LE(chunk.size(), c.chunk);
      joined += textOf(chunk);
    }
    // Compared inside EXPECT_TRUE so that a failure doesn't print 100000 bytes twice.
    EXPECT_TRUE(joined == bytes) << "the chunks do not give the file's bytes in order";
  }
  writeContent(path("empty"), "");
  const std::vector<OdBinaryData> none = cli::InputFile(path("empty")).readChunks(10);
  // An empty file gives one empty chunk, not an empty list, so a caller can count on a first
  // chunk.
  ASSERT_EQ(1u, none.size());
  EXPECT_TRUE(none[0].isEmpty());
}

TEST_F(HostFiles, InputThatIsNoRegularFileIsRefusedWithItsReason) {
  fs::create_directory(m_dir / "folder");
  struct Case {
    std::string path;
    std::string reason;
  };
  std::vector<Case> cases = {{path("folder"), std::strerror(EISDIR)},
                             {path("missing"), std::strerror(ENOENT)}};
#ifndef _WIN32
  ASSERT_EQ(0, ::mkfifo(path("fifo").c_str(), 0600));
  cases.push_back({path("fifo"), "is a named pipe (FIFO); only regular files can be read"});
  // A device that isn't a pipe gets the general wording, without a name for its kind.
  cases.push_back({"/dev/null", "is not a regular file"});
#endif
  for (const Case& c : cases) {
    try {
      cli::InputFile in(c.path);  // a named pipe without a writer must not block here
      ADD_FAILURE() << c.path << " was opened";
    } catch (const cli::FileError& e) {
      EXPECT_EQ(c.path, e.file());
      // Position 0 means that the reason begins with the expected text; more may follow it.
      EXPECT_EQ(0u, e.reason().find(c.reason)) << e.reason();
    }
  }
}

TEST_F(HostFiles, ReplacementReplacesOnlyOnCommitAndLeavesNoTemporaryFile) {
  writeContent(path("target"), "old content");
  {
    cli::FileReplacement replacement(path("target"));
    // The temporary file has to lie in the target's folder, because a rename can't move a file
    // from one file system to another.
    EXPECT_EQ(m_dir, fs::path(replacement.temporaryPath()).parent_path());
    writeContent(replacement.temporaryPath(), "half of the new");
  }  // not committed: as if the writer had failed
  EXPECT_EQ("old content", contentOf(path("target")));
  EXPECT_TRUE(strayFiles({"target"}).empty());
  {
    cli::FileReplacement replacement(path("target"));
    writeContent(replacement.temporaryPath(), "new content");
    replacement.commit();
  }
  EXPECT_EQ("new content", contentOf(path("target")));
  EXPECT_TRUE(strayFiles({"target"}).empty());
  // The target doesn't exist yet here, so the commit has nothing to replace and simply gives the
  // new file its name.
  cli::FileReplacement fresh(path("new"));
  writeContent(fresh.temporaryPath(), "first");
  fresh.commit();
  EXPECT_EQ("first", contentOf(path("new")));
}

#ifndef _WIN32
TEST_F(HostFiles, ReplacementKeepsThePermissionsAndTheLinkToTheFile) {
  writeContent(path("secret"), "old");
  ASSERT_EQ(0, ::chmod(path("secret").c_str(), 0640));
  // The link's text is relative, so it has to be resolved from the folder that holds the link, not
  // from the current one.
  fs::create_symlink("secret", m_dir / "link");
  cli::FileReplacement replacement(path("link"));
  writeContent(replacement.temporaryPath(), "new");
  replacement.commit();
  // A rename onto the link's own path would have put a regular file in its place and left the file
  // behind it old. The replacement therefore has to work on the file the link leads to.
  EXPECT_TRUE(fs::is_symlink(m_dir / "link"));
  EXPECT_EQ("new", contentOf(path("secret")));
  struct stat record;
  ASSERT_EQ(0, ::stat(path("secret").c_str(), &record));
  // With a usual umask of 022 a newly made file would get 0644, so 0640 shows that the mode came
  // from the old file.
  EXPECT_EQ(0640u, record.st_mode & 07777u);
}

TEST_F(HostFiles, InterruptWhileAReplacementIsWrittenRemovesItsTemporaryFile) {
  writeContent(path("target"), "old");
  // The interrupt is raised in a child process, as it would otherwise end the test program itself.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A signal that ends the process runs no destructors, so the clean-up that an uncommitted
    // replacement gets at the end of its scope doesn't happen here. The temporary file has to be
    // removed in answer to the signal itself.
    cli::FileReplacement replacement(path("target"));
    writeContent(replacement.temporaryPath(), "half");
    ::raise(SIGINT);
    ::_exit(0);  // not reached: the interrupt ends the program
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  // The child must still die of SIGINT after the clean-up, not exit with a code, so that a shell
  // waiting for it can tell that it was interrupted.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_EQ("old", contentOf(path("target")));
  EXPECT_TRUE(strayFiles({"target"}).empty());
}
#endif

// Were the rename to reach the disk before the data, a crash could leave the target's name on an
// incomplete file. The sync of the folder afterwards makes the rename itself last.
TEST_F(HostFiles, CommitPutsTheFileOnTheDiskBeforeTheRenameAndTheFolderAfterIt) {
  writeContent(path("target"), "old");
  RecordedReplacementCalls recorded;
  cli::FileReplacement replacement(path("target"));
  writeContent(replacement.temporaryPath(), "new");
  // Taken before the commit, since the rename does away with this name.
  const std::string temporary = fs::path(replacement.temporaryPath()).filename().string();
#ifdef _WIN32
  const std::vector<std::string> expected = {"sync", "replace " + temporary + " by target"};
#else
  struct stat file, folder;
  // The inode numbers are read before the commit too. A rename keeps the inode, but the temporary
  // path no longer leads to it afterwards.
  ASSERT_EQ(0, ::stat(replacement.temporaryPath().c_str(), &file));
  ASSERT_EQ(0, ::stat(m_dir.string().c_str(), &folder));
  const std::vector<std::string> expected = {"sync file " + std::to_string(file.st_ino),
                                             "replace " + temporary + " by target",
                                             "sync folder " + std::to_string(folder.st_ino)};
#endif
  replacement.commit();
  EXPECT_EQ(expected, recorded.calls());
  EXPECT_EQ("new", contentOf(path("target")));
}

// A rename would give the new content to one name and leave the other on the old file, silently
// parting the two. The refusal already comes when the target is constructed, before anything is
// written.
TEST_F(HostFiles, FileWithSeveralHardLinksIsRefusedAndBothNamesStayAsTheyWere) {
  writeContent(path("first"), "shared content");
  std::error_code linked;
  fs::create_hard_link(m_dir / "first", m_dir / "second", linked);
  if (linked) GTEST_SKIP() << "no hard links here: " << linked.message();
  for (const char* name : {"first", "second"}) {
    try {
      cli::OutputTarget target(path(name));
      ADD_FAILURE() << name << " was taken as output";
    } catch (const cli::FileError& e) {
      EXPECT_EQ(path(name), e.file());
      EXPECT_EQ(0u, e.reason().find("has 2 hard links")) << e.reason();
    }
  }
  EXPECT_EQ("shared content", contentOf(path("first")));
  EXPECT_EQ("shared content", contentOf(path("second")));
#ifndef _WIN32
  EXPECT_EQ(2u, fs::hard_link_count(m_dir / "first"));  // the C runtime of Windows tells 1 always
#endif
  EXPECT_TRUE(strayFiles({"first", "second"}).empty());
}

#ifndef _WIN32
TEST_F(HostFiles, TemporaryFileIsOnlyTheOwnersWhileItIsWritten) {
  writeContent(path("old"), "old");
  ASSERT_EQ(0, ::chmod(path("old").c_str(), 0644));
  struct Case {
    std::string target;
    mode_t umask;
    unsigned finalMode;  // the old file's, or what the umask leaves of 0666 for a new one
  };
  // A new file gets 0666 without the umask's bits: 022 leaves 0644, and 0277 leaves 0400. The last
  // case also tests the temporary file, because that umask would cut a requested 0600 down to
  // 0400, while 0600 is expected below.
  const Case cases[] = {{"old", 0, 0644}, {"new", 0, 0666}, {"new-022", 022, 0644},
                        {"new-277", 0277, 0400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Set before the target is constructed and kept until the end of the round, so that it holds
    // for the making of the temporary file as well as for the commit.
    Umask mask(c.umask);
    unsigned made = 0, written = 0;
    std::string temporary;
    cli::OutputTarget(path(c.target)).writeWith([&](const std::string& file) {
      temporary = file;
      made = modeOf(file);
      // Opening with kCreateAlways empties the file that is already there. The mode is read again
      // after the write to show that this hasn't widened it.
      OdStreamBufPtr pFile = OdFileStreamBuf::open(OdString(file.c_str()), Oda::kFileWrite,
                                                   Oda::kShareDenyNo, Oda::kCreateAlways);
      pFile->putBytes(reinterpret_cast<const OdUInt8*>("secret"), 6);
      pFile->flush();
      written = modeOf(file);
    });
    EXPECT_NE(path(c.target), temporary);
    EXPECT_EQ(0600u, made);
    EXPECT_EQ(0600u, written);
    EXPECT_EQ(c.finalMode, modeOf(path(c.target)));
    EXPECT_EQ("secret", contentOf(path(c.target)));
  }
}

TEST_F(HostFiles, ReplacementKeepsTheOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const uid_t nobody = 65534;
  writeContent(path("theirs"), "old");
  ASSERT_EQ(0, ::chown(path("theirs").c_str(), nobody, nobody));
  // Set after the change of owner, because chown can clear the set-user-ID bit.
  ASSERT_EQ(0, ::chmod(path("theirs").c_str(), 04750));
  cli::FileReplacement replacement(path("theirs"));
  writeContent(replacement.temporaryPath(), "new");
  replacement.commit();
  struct stat record;
  ASSERT_EQ(0, ::stat(path("theirs").c_str(), &record));
  EXPECT_EQ(nobody, record.st_uid);
  EXPECT_EQ(nobody, record.st_gid);
  EXPECT_EQ(04750u, record.st_mode & 07777u) << "a change of owner after the mode clears set-user-ID";
  EXPECT_EQ("new", contentOf(path("theirs")));
}

// The attribute's value, or "(none)".
std::string attributeOf(const std::string& path, const char* name) {
  // A value longer than the buffer makes getxattr fail and so also reads as "(none)". An empty
  // value gives an empty string and stays distinct from a missing one.
  char value[4096];
  const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "(none)" : std::string(value, size_t(n));
}

TEST_F(HostFiles, ReplacementKeepsTheExtendedAttributesAndTheAccessControlList) {
  writeContent(path("noted"), "old");
  const std::string note = "drawing 7, second revision";
  if (::setxattr(path("noted").c_str(), "user.telkoda.note", note.data(), note.size(), 0) != 0)
    GTEST_SKIP() << "the file system keeps no user attributes: " << std::strerror(errno);
  // Looked for separately so that the skip message at the end can tell a missing tool from a file
  // system that refuses the list.
  const bool setfacl = std::system("command -v setfacl >/dev/null 2>&1") == 0;
  const bool acl =
      setfacl &&
      std::system(("setfacl -m u:65534:r-- '" + path("noted") + "' 2>/dev/null").c_str()) == 0;
  const std::string aclBefore = attributeOf(path("noted"), "system.posix_acl_access");
  // Read after setfacl has run, since with an access control list the group bits of the mode show
  // the list's mask and may have changed.
  const unsigned modeBefore = modeOf(path("noted"));
  cli::FileReplacement replacement(path("noted"));
  writeContent(replacement.temporaryPath(), "new");
  replacement.commit();
  EXPECT_EQ("new", contentOf(path("noted")));
  EXPECT_EQ(note, attributeOf(path("noted"), "user.telkoda.note"));
  EXPECT_EQ(modeBefore, modeOf(path("noted")));
  if (!acl)
    GTEST_SKIP() << (setfacl ? "the file system takes no access control list"
                             : "needs the Debian package acl (setfacl)")
                 << ": only the user attribute was checked";
  // Without this check the comparison below would also hold if the attribute were missing both
  // before and after.
  ASSERT_NE("(none)", aclBefore);
  EXPECT_TRUE(aclBefore == attributeOf(path("noted"), "system.posix_acl_access"))
      << "the access control list was not kept";
}

TEST_F(HostFiles, DanglingLinkMakesItsTargetAndStaysALink) {
  fs::create_directory(m_dir / "sub");
  // Two links in a row lead to a file that doesn't exist yet: link-to-link to link, and link to
  // sub/made.bin. The write has to follow both and make the file in sub, which must already exist.
  fs::create_symlink("sub/made.bin", m_dir / "link");
  fs::create_symlink("link", m_dir / "link-to-link");
  cli::OutputTarget(path("link-to-link")).write(reinterpret_cast<const OdUInt8*>("made"), 4);
  EXPECT_TRUE(fs::is_symlink(m_dir / "link"));
  EXPECT_TRUE(fs::is_symlink(m_dir / "link-to-link"));
  EXPECT_EQ("made", contentOf(m_dir / "sub" / "made.bin"));
  EXPECT_TRUE(strayFiles({"sub", "link", "link-to-link"}).empty());

  // A link that names itself never leads to a file, so following it has to end with ELOOP rather
  // than go on for ever.
  fs::create_symlink("loop", m_dir / "loop");
  try {
    cli::OutputTarget target(path("loop"));
    ADD_FAILURE() << "a loop of links was taken as output";
  } catch (const cli::FileError& e) {
    EXPECT_EQ(path("loop"), e.file());
    EXPECT_EQ(std::strerror(ELOOP), e.reason());
  }
}

TEST_F(HostFiles, TargetWithTheLongestNamesIsReplaced) {
  const long limit = ::pathconf(m_dir.c_str(), _PC_NAME_MAX);
  // Keeps the lengths below positive: pathconf gives -1 when it has no limit to tell, and the
  // subtraction in size_t would then wrap to a huge number.
  ASSERT_GT(limit, 30);
  // With a limit of 255 the lengths are 100, 225, 226 and 255. A temporary name made by adding to
  // the target's name would pass the limit for the longest ones, so the temporary name has to fit
  // whatever the target's length.
  for (size_t length : {size_t(100), size_t(limit) - 30, size_t(limit) - 29, size_t(limit)}) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const std::string name(length, 'n');
    writeContent(path(name), "old");
    cli::OutputTarget(path(name)).write(reinterpret_cast<const OdUInt8*>("new"), 3);
    EXPECT_EQ("new", contentOf(path(name)));
    EXPECT_TRUE(strayFiles({name}).empty());
    fs::remove(path(name));
  }
}
#endif

TEST_F(HostFiles, OutputThatFailsAtAnySystemCallLeavesTheOldFileAndNoTemporaryOne) {
  const std::string old = "the old file, byte for byte";
  const std::string bytes = pattern(300000);  // gathered writes and a direct one
  writeContent(path("out"), old);
  // Round n makes the n-th system call of the write fail, so each step gets its turn without the
  // test knowing how many there are. If a write takes 5 calls, rounds 1 to 5 fail and round 6
  // succeeds and ends the loop. A failed round leaves the old file as it was, so the next starts
  // from the same state.
  for (long n = 1;; ++n) {
    SCOPED_TRACE("failing system call " + std::to_string(n));
    bool failed = false;
    odrxSetFileWriteFailure(n, ENOSPC);
    try {
      cli::OutputTarget(path("out"))
          .write(reinterpret_cast<const OdUInt8*>(bytes.data()), bytes.size());
    } catch (const cli::FileError& e) {
      failed = true;
      EXPECT_EQ(path("out"), e.file());
      EXPECT_EQ(std::strerror(ENOSPC), e.reason());
    }
    // This call disarms the failure and also returns what was left of the count. Above zero means
    // that the failure was never reached. It has to come before the checks, which use files
    // themselves.
    if (odrxSetFileWriteFailure(0, 0) > 0) {  // fewer calls than n: the write went through
      EXPECT_FALSE(failed);
      EXPECT_TRUE(contentOf(path("out")) == bytes);
      break;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(old, contentOf(path("out")));
    EXPECT_TRUE(strayFiles({"out"}).empty());
  }
}

TEST_F(HostFiles, OutputIntoAFolderIsRefused) {
  fs::create_directory(m_dir / "folder");
  try {
    cli::OutputTarget target(path("folder"));
    ADD_FAILURE() << "a folder was taken as output";
  } catch (const cli::FileError& e) {
    EXPECT_EQ(std::strerror(EISDIR), e.reason());
  }
}

#ifndef _WIN32
// The splice that an editor's save makes: a new version renamed over the input between two of
// its reads. The reads stay with the file opened, and the change is told rather than a result
// over parts of both versions. (Windows does not let a file that is open here be renamed over.)
TEST_F(HostFiles, InputRenamedOverWhileItIsReadIsNeverMixedAndIsRefused) {
  // The new version has the same length as the old one, so the size alone can't give the change
  // away, and its single letter makes any mixed-in part visible.
  const std::string oldVersion = pattern(120000), newVersion(120000, 'N');
  struct Case {
    const char* what;
    bool putBack;  // the old version is renamed back before the end
  };
  // When the old version is back under its name at the end, the read is accepted, as the path
  // leads to the file that was opened. The test thus asks for a check of which file the path
  // names, not of whether a rename ever took place.
  const Case cases[] = {{"renamed over", false}, {"renamed over and back", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeContent(path("in"), oldVersion);
    cli::InputFile in(path("in"), cli::kNoSizeLimit, 4096);  // chunks of several parts each
    cli::InputFile::setHookBeforeRead([&](OdUInt64 offset) {
      // With chunks of 30000 bytes this is the start of the second one: the first chunk was read
      // before the rename and the others come after it. The old version is moved aside, not
      // overwritten, so that it can return at 90000.
      if (offset == 30000) {
        writeContent(path("new"), newVersion);
        fs::rename(path("in"), path("saved"));
        fs::rename(path("new"), path("in"));
      }
      if (offset == 90000 && c.putBack) fs::rename(path("saved"), path("in"));
    });
    std::string joined;
    try {
      for (const OdBinaryData& chunk : in.readChunks(30000)) joined += textOf(chunk);
      EXPECT_TRUE(c.putBack) << "the change went unnoticed";
    } catch (const cli::FileError& e) {
      EXPECT_FALSE(c.putBack);
      EXPECT_EQ(path("in"), e.file());
      EXPECT_EQ("changed while it was read", e.reason());
    }
    // The hook is static and captures this round's variables by reference, so it has to be taken
    // out before they go.
    cli::InputFile::setHookBeforeRead(nullptr);
    if (c.putBack) {
      EXPECT_TRUE(joined == oldVersion) << "the parts mix two versions";
    }
    std::error_code ignored;
    // When the old version was put back, there is no "saved" any more, which is why the error is
    // ignored.
    fs::remove(path("saved"), ignored);
  }
}

TEST_F(HostFiles, InputWrittenOrCutWhileItIsReadIsRefused) {
  struct Case {
    const char* what;
    void (*change)(const std::string& file);
    const char* reason;
  };
  // Both changes are made to the open file itself, so the path still leads to the same file and
  // other signs must reveal them. The appended bytes lie past the 120000 expected, so every read
  // is still filled. Cutting to 50000 leaves nothing to read at offset 60000, which gives the
  // other reason.
  const Case cases[] = {
      {"written and grown", [](const std::string& f) { std::ofstream(f, std::ios::app) << "more"; },
       "changed while it was read"},
      {"cut short", [](const std::string& f) { fs::resize_file(f, 50000); },
       "became shorter while it was read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeContent(path("in"), pattern(120000));
    cli::InputFile in(path("in"), cli::kNoSizeLimit, 4096);
    cli::InputFile::setHookBeforeRead([&](OdUInt64 offset) {
      // The start of the second of two chunks, so the first has already been read from the
      // unchanged file.
      if (offset == 60000) c.change(path("in"));
    });
    try {
      in.readChunks(60000);
      ADD_FAILURE() << "the change went unnoticed";
    } catch (const cli::FileError& e) {
      EXPECT_EQ(c.reason, e.reason());
    }
    cli::InputFile::setHookBeforeRead(nullptr);
  }
}

TEST_F(HostFiles, FileOfSizeZeroIsReadOnToItsEndWithinTheLimit) {
  std::error_code error;
  // Files under /proc report a size of 0 although they hold text, so the size can't be taken from
  // the file's record and comes from reading to the end.
  if (fs::file_size("/proc/version", error) != 0 || error) GTEST_SKIP() << "no /proc/version";
  const std::string text = contentOf("/proc/version");
  cli::InputFile in("/proc/version");
  EXPECT_EQ(text.size(), in.size());
  EXPECT_EQ(text, textOf(in.read(OdUInt32(in.size()))));
  try {
    // The reported size of 0 would pass a limit of 10, so the limit has to be kept while the bytes
    // are read.
    cli::InputFile limited("/proc/version", cli::SizeLimit{10, "a test input"});
    ADD_FAILURE() << "the limit was not kept";
  } catch (const cli::FileError& e) {
    EXPECT_EQ("holds more than 10 bytes; a test input holds at most 10 bytes", e.reason());
  }
}
#endif

TEST_F(HostFiles, InputStreamReadsTheFileOpenedOnceAndEndsAsAFileStreamEnds) {
  const std::string bytes = pattern(200000);
  writeContent(path("in"), bytes);
  cli::InputFile in(path("in"));
  OdStreamBufPtr pStream = in.stream();
  EXPECT_EQ(bytes.size(), pStream->length());
  std::string read(bytes.size(), '\0');
  // The file is put together from three reads out of order: bytes 5 to 14, then 15 to the end,
  // then 0 to 4 after a seek back. A position lost between buffered and direct reads would put
  // wrong bytes in the result.
  pStream->seek(5, OdDb::kSeekFromStart);
  pStream->getBytes(&read[5], 10);                            // through the buffer
  pStream->getBytes(&read[15], OdUInt32(bytes.size() - 15));  // straight into the memory
  pStream->seek(0, OdDb::kSeekFromStart);
  pStream->getBytes(&read[0], 5);
  EXPECT_TRUE(read == bytes);
  // Three bytes are left and eight are asked for. The read throws, but the three that exist must
  // have been delivered first, and the stream then stands at its end.
  pStream->seek(-3, OdDb::kSeekFromEnd);
  char tail[8] = {};
  try {
    pStream->getBytes(tail, 8);
    ADD_FAILURE() << "a read past the end succeeded";
  } catch (const OdError& e) {
    EXPECT_EQ(eEndOfFile, e.code());
  }
  EXPECT_EQ(bytes.substr(bytes.size() - 3), std::string(tail, 3));
  EXPECT_TRUE(pStream->isEof());
}

}  // namespace
