// SPDX-License-Identifier: Apache-2.0
// A change of a system store's folder that lands whole or not at all, whatever ends the process
// (an interrupt, a kill, a power cut), and that no reader sees half done.
//
// Every file the change writes is first staged: written whole to a hidden file ".stage-XXXXXX"
// of the folder and synced. Readers pass over hidden names, so until the commit the folder shows
// the store as it was. The commit syncs the folder, then writes the journal ".journal" (through
// a temporary file, synced, renamed into place, the folder synced): from then on the change is
// made. It then renames each staged file over its name and removes the files the change takes
// out, syncs the folder, and removes the journal. A change that ends before the journal is on
// disk leaves only staged files, which the next change or open removes (the store as it was); one
// that ends after is completed by the next change or open, which replays the journal (renaming
// what is still staged, removing what is still there).
//
// Readers hold the folder's own lock shared (flock on the folder) while they list and read it;
// the commit holds it exclusive from the journal's writing to its removal. A reader that finds a
// journal nonetheless (its writer ended midway) lets go, takes the store's lock (StoreLock.h)
// and completes the change first.
//
// The journal names files, never their content: one line "telkoda store change 2", then one line
// per file, "put <staged name> <name> <inode of the staged file>" or "del <name>", and "end". The
// inode (which a rename keeps) tells a staged file that took its name from one that is missing:
// a replay that finds a staged file gone, and its name not holding that file, changes nothing and
// names the damage. A journal of the first form ("telkoda store change 1", no inodes) is still
// completed, a staged file that is gone then counting as renamed when its name is there.
//
// When the folder sync after the journal fails, the journal is taken back durably (removed, the
// folder synced) before any staged file goes: a crash between the steps leaves either the
// journal with all its staged files or the staged files alone, never the journal without them.
#ifndef TELKODA_WINAPI_STOREJOURNAL_H
#define TELKODA_WINAPI_STOREJOURNAL_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace telkoda::winapi {

extern const char kJournalName[];  // ".journal"

// The lock of the folder itself: shared while a reader lists and reads it, exclusive while a
// change is committed.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock() { unlock(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // False with the store error set.
  bool lock(const std::filesystem::path& folder, bool exclusive);
  void unlock();

 private:
  int fd_ = -1;
};

// Whether a folder's names show a journal, or staged or temporary files that a change left.
bool showsJournal(const std::vector<std::string>& names);
bool showsLeftovers(const std::vector<std::string>& names);

// Completes the change that a journal of the folder records, then removes every staged and
// temporary file that no change needs. The caller holds the store's lock. False with the store
// error set when the journal is damaged or a step fails; the journal then stays, and the error is
// ERROR_FILE_CORRUPT (the code of a damaged store): the store is not used until the change is
// completed, since what it shows is half of it.
bool recoverFolderLocked(const std::filesystem::path& folder);
// Turns the store error of a failed step into that of a journal of the folder that cannot be
// completed: ERROR_FILE_CORRUPT, "<journal>: a change of the store was left unfinished and cannot
// be completed: <the step's account>". Always false.
bool unfinishedChange(const std::filesystem::path& folder);

// The files of one change, staged until commit(). The caller holds the store's lock throughout.
class StagedChange {
 public:
  explicit StagedChange(std::filesystem::path folder);
  ~StagedChange() { rollback(); }
  StagedChange(const StagedChange&) = delete;
  StagedChange& operator=(const StagedChange&) = delete;

  // Stages a file of the folder with this content (mode 0600); false with the store error set.
  bool put(const std::string& name, const std::string& content);
  // Takes a file of the folder out with the change.
  void remove(const std::string& name);
  // Whether the name is a file once the change is made; `now`: whether it is one today.
  bool presentAfter(const std::string& name, bool now) const;
  bool empty() const { return files_.empty(); }

  // What the change holds so far, to go back to when a later part of one call fails.
  using Mark = std::map<std::string, std::string>;
  Mark mark() const { return files_; }
  void backTo(const Mark& mark) { files_ = mark; }

  // Makes the change (nothing to do when it is empty). False with the store error set: before
  // the journal is on disk, nothing has changed (the staged files are gone); after, the journal
  // stays for the next change or open to complete.
  bool commit();
  // Forgets the change: its staged files are removed.
  void rollback();

 private:
  // After the folder sync that follows the journal failed: the journal removed and the folder
  // synced, then the staged files; always false, with the sync's error.
  bool takeBackJournal();

  std::filesystem::path folder_;
  std::map<std::string, std::string> files_;     // name -> staged file, "" for one taken out
  std::vector<std::string> staged_;              // every staged file made, to remove at the end
  std::map<std::string, std::uint64_t> inodes_;  // staged file -> its inode
};

// The test seam of changes: one step of a change is done (a file or the folder synced, the
// journal put in place, a file renamed or removed by it, the journal removed). With
// TELKODA_STORE_TRACE=FILE, each step appends "<n> <what>" to FILE. With TELKODA_STORE_STOP=N (or
// N,NAME: a signal's name without "SIG", such as INT, USR1, RTMIN+3), the process raises SIGKILL
// (or that signal) on itself after the N-th step of a change; steps are counted from each
// change's start (storeStepsRestart), those of completing what an earlier change left with the
// change that does it.
void storeStepDone(const char* what);
void storeStepsRestart();
// The test seam of failures, asked before a step is made: with TELKODA_STORE_FAIL=N (or a list,
// N,M,...), true for the N-th step of a change (counted and traced as "<n> <what> failed"), which
// the caller then fails with EIO, as a disk would, without making it.
bool storeStepFails(const char* what);
// The test seam of readers: a reader has listed a folder, and holds its lock shared. With
// TELKODA_STORE_READER_STOP set, the process stops itself (SIGSTOP) there, the first time, so
// that a test may start a change while it reads.
void storeReaderListed();

}  // namespace telkoda::winapi

#endif
