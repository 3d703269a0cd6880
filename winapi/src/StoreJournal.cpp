// SPDX-License-Identifier: Apache-2.0
#include "StoreJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "StoreError.h"
#include "StoreFolder.h"

namespace fs = std::filesystem;

namespace telkoda::winapi {

const char kJournalName[] = ".journal";

namespace {

const char kStagePrefix[] = ".stage-";
const char kTempPrefix[] = ".tmp-";
// The first form named no inodes; a journal of it may be left from before, and is completed.
const char kJournalHeadV1[] = "telkoda store change 1";
const char kJournalHead[] = "telkoda store change 2";

bool startsWith(const std::string& name, const char* prefix) {
  return name.compare(0, std::strlen(prefix), prefix) == 0;
}

// A name that a journal may give: one file of the folder itself, a hidden staged one or a
// visible one of the store.
bool plainName(const std::string& name) {
  return !name.empty() && name.size() < 256 && name != "." && name != ".." &&
         name.find_first_of("/ \n\t\r") == std::string::npos &&
         name.find('\0') == std::string::npos;
}
bool stagedName(const std::string& name) {
  return plainName(name) && startsWith(name, kStagePrefix);
}
bool storeName(const std::string& name) {
  return plainName(name) && name[0] != '.';
}

struct JournalEntry {
  std::string staged;  // "" for a file taken out
  std::string name;
  std::uint64_t inode = 0;  // of the staged file; 0 in a journal of the first form
};

std::string journalText(const std::vector<JournalEntry>& entries) {
  std::string text = std::string(kJournalHead) + "\n";
  for (const JournalEntry& e : entries)
    text += e.staged.empty()
                ? "del " + e.name + "\n"
                : "put " + e.staged + " " + e.name + " " + std::to_string(e.inode) + "\n";
  return text + "end\n";
}

// An inode number as the journal writes it: decimal digits, no sign, not 0.
bool parseInode(const std::string& word, std::uint64_t& inode) {
  if (word.empty() || word.size() > 20 ||
      word.find_first_not_of("0123456789") != std::string::npos)
    return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value == 0) return false;
  inode = value;
  return true;
}

// The entries of a journal; false with the reason when it is not one that this code writes.
bool parseJournal(const std::string& text, std::vector<JournalEntry>& entries,
                  std::string& reason) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || (line != kJournalHead && line != kJournalHeadV1)) {
    reason = "damaged: not a journal of a store change";
    return false;
  }
  const bool withInodes = line == kJournalHead;
  while (std::getline(lines, line)) {
    if (line == "end") {
      if (lines.peek() == std::char_traits<char>::eof()) return true;
      break;
    }
    std::istringstream words(line);
    std::string verb, first, second, third, extra;
    words >> verb >> first >> second >> third >> extra;
    std::uint64_t inode = 0;
    if (verb == "put" && stagedName(first) && storeName(second) && extra.empty() &&
        (withInodes ? parseInode(third, inode) : third.empty())) {
      entries.push_back({first, second, inode});
    } else if (verb == "del" && storeName(first) && second.empty()) {
      entries.push_back({std::string(), first, 0});
    } else {
      reason = "damaged: a line that no change writes";
      return false;
    }
  }
  reason = "damaged: cut short";
  return false;
}

// One rename or removal of a change, with the failure seam in front of it.
bool renameStep(const fs::path& from, const fs::path& to) {
  if (storeStepFails("renamed")) return storeErrno(EIO, to, "write");
  if (rename(from.c_str(), to.c_str()) != 0) return storeErrno(errno, to, "write");
  storeStepDone("renamed");
  return true;
}

bool removeStep(const fs::path& file, const char* what) {
  if (storeStepFails(what)) return storeErrno(EIO, file, "remove");
  if (unlink(file.c_str()) != 0 && errno != ENOENT) return storeErrno(errno, file, "remove");
  storeStepDone(what);
  return true;
}

// Which files of the journal are still staged (`pending`), the others having taken their names
// already: a staged file that is gone counts as renamed only when its name now holds that very
// file (the inode that the journal gives, which a rename keeps; for a journal of the first form,
// a file of that name). Any other missing staged file is damage, named in `reason`: completing
// the rest would make half the change, so nothing of it is made.
bool checkStaged(const fs::path& folder, const std::vector<JournalEntry>& entries,
                 std::vector<bool>& pending, std::string& reason) {
  pending.assign(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const JournalEntry& entry = entries[i];
    if (entry.staged.empty()) continue;
    struct stat st {};
    if (statStoreName(folder / entry.staged, st)) {
      pending[i] = true;
      continue;
    }
    if (errno != ENOENT) {
      reason = (folder / entry.staged).string() + ": cannot be read: " + std::strerror(errno);
      return false;
    }
    const bool renamed = statStoreName(folder / entry.name, st) &&
                         (entry.inode == 0 || static_cast<std::uint64_t>(st.st_ino) == entry.inode);
    if (!renamed) {
      reason = "damaged: its staged file " + entry.staged + " for " + entry.name +
               " is gone, and " + entry.name + " is not that file";
      return false;
    }
  }
  return true;
}

// Makes each file of the journal what the change makes it: what is still staged is renamed over
// its name, what the change takes out is removed. Done again after any interruption, it gives
// the same. False with the store error set; `damaged` tells a journal whose staged files are not
// all there (nothing is then changed) from a step that failed.
bool replay(const fs::path& folder, const std::vector<JournalEntry>& entries, bool& damaged) {
  damaged = false;
  std::vector<bool> pending;
  std::string reason;
  if (!checkStaged(folder, entries, pending, reason)) {
    damaged = true;
    return storeError(ERROR_FILE_CORRUPT, (folder / kJournalName).string() + ": " + reason);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const JournalEntry& entry = entries[i];
    const fs::path target = folder / entry.name;
    if (entry.staged.empty()) {
      if (!removeStep(target, "removed")) return false;
    } else if (pending[i] && !renameStep(folder / entry.staged, target)) {
      return false;
    }
  }
  if (!syncStoreFolder(folder)) return false;
  if (!removeStep(folder / kJournalName, "journal removed")) return false;
  // A journal that came back after a power cut would be replayed again over a later change.
  return syncStoreFolder(folder);
}

}  // namespace

bool FolderLock::lock(const fs::path& folder, bool exclusive) {
  unlock();
  fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) return storeErrno(errno, folder, "read the store");
  while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    unlock();
    return storeErrno(err, folder, "lock the store");
  }
  return true;
}

void FolderLock::unlock() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool showsJournal(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name == kJournalName) return true;
  }
  return false;
}

bool showsLeftovers(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name == kJournalName || startsWith(name, kStagePrefix) || startsWith(name, kTempPrefix))
      return true;
  }
  return false;
}

bool unfinishedChange(const fs::path& folder) {
  const std::string why = TelkodaCertStoreLastError();
  return storeError(ERROR_FILE_CORRUPT,
                    (folder / kJournalName).string() +
                        ": a change of the store was left unfinished and cannot be completed: " +
                        why);
}

bool recoverFolderLocked(const fs::path& folder) {
  const fs::path journal = folder / kJournalName;
  struct stat st {};
  if (statStoreName(journal, st)) {
    std::string text, reason;
    std::vector<JournalEntry> entries;
    if (!readStoreFile(journal, text, reason) || !parseJournal(text, entries, reason))
      return storeError(ERROR_FILE_CORRUPT, journal.string() + ": " + reason);
    FolderLock exclusive;
    bool damaged = false;
    if (!exclusive.lock(folder, true)) return unfinishedChange(folder);
    if (!replay(folder, entries, damaged)) return damaged ? false : unfinishedChange(folder);
  }
  // Without a journal, what a change staged was never made: it goes, and with it any temporary
  // file of a write that ended midway. Nobody else writes to the folder while the lock is held.
  // The folder is synced first: a journal whose removal is not on disk yet could come back after
  // a crash, and must then find its staged files.
  std::vector<std::string> names, leftovers;
  if (!listFolder(folder, names)) return false;
  for (const std::string& name : names)
    if (startsWith(name, kStagePrefix) || startsWith(name, kTempPrefix)) leftovers.push_back(name);
  if (leftovers.empty()) return true;
  if (!syncStoreFolder(folder)) return false;
  for (const std::string& name : leftovers)
    if (!removeStep(folder / name, "staged file removed")) return false;
  return true;
}

StagedChange::StagedChange(fs::path folder) : folder_(std::move(folder)) {
  storeStepsRestart();
}

bool StagedChange::put(const std::string& name, const std::string& content) {
  std::string staged;
  std::uint64_t inode = 0;
  if (!writeHiddenFile(folder_, kStagePrefix, content, staged, &inode)) return false;
  staged_.push_back(staged);
  inodes_[staged] = inode;
  files_[name] = staged;
  return true;
}

void StagedChange::remove(const std::string& name) {
  files_[name] = std::string();
}

bool StagedChange::presentAfter(const std::string& name, bool now) const {
  const auto found = files_.find(name);
  return found == files_.end() ? now : !found->second.empty();
}

bool StagedChange::commit() {
  if (files_.empty()) {
    rollback();
    return true;
  }
  for (const auto& [name, staged] : files_) {
    if (!storeName(name)) {
      rollback();
      return storeError(static_cast<DWORD>(E_INVALIDARG),
                        (folder_ / name).string() + ": not a name a store file may have");
    }
  }
  std::vector<JournalEntry> entries;
  for (const auto& [name, staged] : files_)
    entries.push_back({staged, name, staged.empty() ? 0 : inodes_[staged]});
  // The staged files' names go to the disk before the journal that names them.
  FolderLock exclusive;
  std::string temp;
  const fs::path journal = folder_ / kJournalName;
  bool ok = syncStoreFolder(folder_) && exclusive.lock(folder_, true) &&
            writeHiddenFile(folder_, kTempPrefix, journalText(entries), temp);
  if (ok && storeStepFails("journal in place")) {
    ok = storeErrno(EIO, journal, "write");
    unlink((folder_ / temp).c_str());
  } else if (ok && rename((folder_ / temp).c_str(), journal.c_str()) != 0) {
    ok = storeErrno(errno, journal, "write");
    unlink((folder_ / temp).c_str());
  }
  if (ok) storeStepDone("journal in place");
  if (ok && !syncStoreFolder(folder_)) return takeBackJournal();
  if (!ok) {
    rollback();
    return false;
  }
  // Made: from here on, the journal completes it whatever happens.
  bool damaged = false;
  const bool replayed = replay(folder_, entries, damaged);
  files_.clear();
  if (!replayed) {
    staged_.clear();  // the journal needs them
    const std::string text = TelkodaCertStoreLastError();
    return storeError(GetLastError(), text + "; the change is recorded in " + journal.string() +
                                          " and is completed when the store is next opened");
  }
  rollback();  // staged files that a later part of the change replaced
  return true;
}

bool StagedChange::takeBackJournal() {
  // The journal may or may not be on disk. It goes first, and durably: only then may the staged
  // files go, since a journal that a crash brought back without them would name files that are
  // not there. Where that cannot be made sure, the staged files stay with it; the next open
  // completes the change whole if the journal is there, and removes them if it is not.
  const DWORD error = GetLastError();
  const std::string text = TelkodaCertStoreLastError();
  if (removeStep(folder_ / kJournalName, "journal removed") && syncStoreFolder(folder_)) {
    for (const std::string& staged : staged_) removeStep(folder_ / staged, "staged file removed");
    rollback();
    return storeError(error, text + "; the change is not made");
  }
  staged_.clear();
  files_.clear();
  return storeError(error, text + "; the change is not made, unless a crash brings back " +
                               (folder_ / kJournalName).string() +
                               ", which the next open then completes");
}

void StagedChange::rollback() {
  for (const std::string& staged : staged_) unlink((folder_ / staged).c_str());
  staged_.clear();
  inodes_.clear();
  files_.clear();
}

std::atomic<long>& stepsOfThisChange() {
  static std::atomic<long> steps{0};
  return steps;
}

namespace {
// A signal by its name without "SIG" ("INT", "USR1", "RTMIN+3"); SIGKILL for a name of none.
int signalNamed(const char* name) {
  if (std::strncmp(name, "RTMIN", 5) == 0) {
    const int offset = name[5] == '+' ? std::atoi(name + 6) : 0;
    return offset >= 0 && offset <= SIGRTMAX - SIGRTMIN ? SIGRTMIN + offset : SIGKILL;
  }
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    const char* abbreviation = sigabbrev_np(signalNumber);
    if (abbreviation != nullptr && std::strcmp(abbreviation, name) == 0) return signalNumber;
  }
  return SIGKILL;
}
}  // namespace

void storeStepsRestart() {
  stepsOfThisChange() = 0;
}

namespace {

void traceStep(long step, const std::string& what) {
  if (const char* trace = std::getenv("TELKODA_STORE_TRACE"); trace != nullptr && trace[0] != '\0') {
    const int fd = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const std::string line = std::to_string(step) + " " + what + "\n";
      if (write(fd, line.data(), line.size()) < 0) {
      }  // a trace that cannot be written is no trace; the change goes on
      close(fd);
    }
  }
}

}  // namespace

bool storeStepFails(const char* what) {
  const char* fail = std::getenv("TELKODA_STORE_FAIL");
  if (fail == nullptr || fail[0] == '\0') return false;
  const long step = stepsOfThisChange() + 1;
  bool named = false;
  for (const char* at = fail; *at != '\0' && !named;) {
    char* end = nullptr;
    named = std::strtol(at, &end, 10) == step;
    if (end == at || (*end != ',' && *end != '\0')) return false;  // not a list of numbers
    at = *end == ',' ? end + 1 : end;
  }
  if (!named) return false;
  ++stepsOfThisChange();
  traceStep(step, std::string(what) + " failed");
  return true;
}

void storeStepDone(const char* what) {
  const long step = ++stepsOfThisChange();
  traceStep(step, what);
  const char* stop = std::getenv("TELKODA_STORE_STOP");
  if (stop == nullptr || stop[0] == '\0') return;
  char* end = nullptr;
  if (std::strtol(stop, &end, 10) != step) return;
  std::raise(end[0] == ',' ? signalNamed(end + 1) : SIGKILL);
}

void storeReaderListed() {
  static std::atomic<bool> stopped{false};
  const char* stop = std::getenv("TELKODA_STORE_READER_STOP");
  if (stop != nullptr && stop[0] != '\0' && !stopped.exchange(true)) std::raise(SIGSTOP);
}

}  // namespace telkoda::winapi
