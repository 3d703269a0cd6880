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
const char kJournalHead[] = "telkoda store change 1";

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
};

std::string journalText(const std::map<std::string, std::string>& files) {
  std::string text = std::string(kJournalHead) + "\n";
  for (const auto& [name, staged] : files)
    text += staged.empty() ? "del " + name + "\n" : "put " + staged + " " + name + "\n";
  return text + "end\n";
}

// The entries of a journal; false with the reason when it is not one that this code writes.
bool parseJournal(const std::string& text, std::vector<JournalEntry>& entries,
                  std::string& reason) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kJournalHead) {
    reason = "not a journal of a store change";
    return false;
  }
  while (std::getline(lines, line)) {
    if (line == "end") {
      if (lines.peek() == std::char_traits<char>::eof()) return true;
      break;
    }
    std::istringstream words(line);
    std::string verb, first, second, extra;
    words >> verb >> first >> second >> extra;
    if (verb == "put" && stagedName(first) && storeName(second) && extra.empty()) {
      entries.push_back({first, second});
    } else if (verb == "del" && storeName(first) && second.empty()) {
      entries.push_back({std::string(), first});
    } else {
      reason = "damaged: a line that no change writes";
      return false;
    }
  }
  reason = "damaged: cut short";
  return false;
}

// Makes each file of the journal what the change makes it: what is still staged is renamed over
// its name (a staged file that is gone was renamed already), what the change takes out is
// removed. Done again after any interruption, it gives the same.
bool replay(const fs::path& folder, const std::vector<JournalEntry>& entries) {
  for (const JournalEntry& entry : entries) {
    const fs::path target = folder / entry.name;
    if (entry.staged.empty()) {
      if (unlink(target.c_str()) != 0 && errno != ENOENT)
        return storeErrno(errno, target, "remove");
      storeStepDone("removed");
    } else {
      if (rename((folder / entry.staged).c_str(), target.c_str()) != 0 && errno != ENOENT)
        return storeErrno(errno, target, "write");
      storeStepDone("renamed");
    }
  }
  if (!syncStoreFolder(folder)) return false;
  const fs::path journal = folder / kJournalName;
  if (unlink(journal.c_str()) != 0 && errno != ENOENT) return storeErrno(errno, journal, "remove");
  storeStepDone("journal removed");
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

bool recoverFolderLocked(const fs::path& folder) {
  const fs::path journal = folder / kJournalName;
  struct stat st {};
  if (statStoreName(journal, st)) {
    std::string text, reason;
    std::vector<JournalEntry> entries;
    if (!readStoreFile(journal, text, reason) || !parseJournal(text, entries, reason)) {
      return storeError(static_cast<DWORD>(CRYPT_E_FILE_ERROR),
                        journal.string() + ": " + reason +
                            "; the store stays as it is until the change it records is "
                            "completed by hand or the file is removed");
    }
    FolderLock exclusive;
    if (!exclusive.lock(folder, true) || !replay(folder, entries)) return false;
  }
  // Without a journal, what a change staged was never made: it goes, and with it any temporary
  // file of a write that ended midway. Nobody else writes to the folder while the lock is held.
  std::vector<std::string> names;
  if (!listFolder(folder, names)) return false;
  for (const std::string& name : names) {
    if (!startsWith(name, kStagePrefix) && !startsWith(name, kTempPrefix)) continue;
    const fs::path file = folder / name;
    if (unlink(file.c_str()) != 0 && errno != ENOENT) return storeErrno(errno, file, "remove");
  }
  return true;
}

StagedChange::StagedChange(fs::path folder) : folder_(std::move(folder)) {
  storeStepsRestart();
}

bool StagedChange::put(const std::string& name, const std::string& content) {
  std::string staged;
  if (!writeHiddenFile(folder_, kStagePrefix, content, staged)) return false;
  staged_.push_back(staged);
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
  // The staged files' names go to the disk before the journal that names them.
  FolderLock exclusive;
  std::string temp;
  const fs::path journal = folder_ / kJournalName;
  bool ok = syncStoreFolder(folder_) && exclusive.lock(folder_, true) &&
            writeHiddenFile(folder_, kTempPrefix, journalText(files_), temp);
  if (ok && rename((folder_ / temp).c_str(), journal.c_str()) != 0) {
    ok = storeErrno(errno, journal, "write");
    unlink((folder_ / temp).c_str());
  }
  if (ok) storeStepDone("journal in place");
  if (ok && !syncStoreFolder(folder_)) {
    // The journal may or may not be on disk: taken back, the change is not made.
    const DWORD error = GetLastError();
    const std::string text = TelkodaCertStoreLastError();
    unlink(journal.c_str());
    ok = storeError(error, text);
  }
  if (!ok) {
    rollback();
    return false;
  }
  // Made: from here on, the journal completes it whatever happens.
  std::vector<JournalEntry> entries;
  for (const auto& [name, staged] : files_) entries.push_back({staged, name});
  const bool replayed = replay(folder_, entries);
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

void StagedChange::rollback() {
  for (const std::string& staged : staged_) unlink((folder_ / staged).c_str());
  staged_.clear();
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

void storeStepDone(const char* what) {
  const long step = ++stepsOfThisChange();
  if (const char* trace = std::getenv("TELKODA_STORE_TRACE"); trace != nullptr && trace[0] != '\0') {
    const int fd = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const std::string line = std::to_string(step) + " " + what + "\n";
      if (write(fd, line.data(), line.size()) < 0) {
      }  // a trace that cannot be written is no trace; the change goes on
      close(fd);
    }
  }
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
