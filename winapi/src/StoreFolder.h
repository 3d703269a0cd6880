// SPDX-License-Identifier: Apache-2.0
// The file steps of a system store's folder, kept for the user's eyes only:
// folders 0700 and files 0600 whatever the umask, every file written whole to
// a hidden file and synced before a change (StoreJournal.h) gives it its name, and a folder used only when the user owns
// it and nobody else may write to it (what ssh asks of its own folders).
// Each failure sets the store error (StoreError.h) and gives false.
#ifndef TELKODA_WINAPI_STOREFOLDER_H
#define TELKODA_WINAPI_STOREFOLDER_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace telkoda::winapi {

// Larger store files are damaged or planted: no certificate or key comes near.
constexpr std::size_t kMaxStoreFile = 1 << 20;

// Makes a folder and the parents it lacks, each mode 0700.
bool makePrivateFolder(const std::filesystem::path& dir);
// A folder that only the current user can change: theirs, not writable by group or others.
bool checkPrivateFolder(const std::filesystem::path& dir);
// The names in a folder, "." and ".." left out.
bool listFolder(const std::filesystem::path& dir, std::vector<std::string>& names);
// Writes a new hidden file "<prefix>XXXXXX" of the folder whole, mode 0600, synced; `name` gets
// its name and `inode`, when not null, its inode number (which a rename keeps).
bool writeHiddenFile(const std::filesystem::path& dir, const std::string& prefix,
                     const std::string& content, std::string& name,
                     std::uint64_t* inode = nullptr);
// Puts what the folder names on disk (fsync of the folder).
bool syncStoreFolder(const std::filesystem::path& dir);

// What makes a file of a store folder one that the store must not use, from its status (of the
// name without following a link, or of the open file): "" for a regular file of the current user
// that nobody else may write to, else the reason, "refused: ...". A file that others may change
// would let them plant what the store trusts or signs with.
std::string storeFileProblem(const struct stat& st);
// The status of a name in a folder, the name itself (a link is not followed); false with errno.
bool statStoreName(const std::filesystem::path& file, struct stat& st);

// Reads a store file of at most kMaxStoreFile bytes whole. It is opened without following a link
// and without blocking (a FIFO or a device must not hang the reader), then checked on the open
// descriptor as storeFileProblem says. False with the reason ("refused: ...", "cannot be read:
// ...") and no content; sets no store error: a damaged file is the caller's to report. `st` gets
// the file's status when it was read.
bool readStoreFile(const std::filesystem::path& file, std::string& content, std::string& reason,
                   struct stat* st = nullptr);
bool fileExists(const std::filesystem::path& file);

}  // namespace telkoda::winapi

#endif
