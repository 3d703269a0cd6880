// The file steps of a system store's folder, kept for the user's eyes only:
// folders 0700 and files 0600 whatever the umask, every file replaced through
// a temporary file renamed over it, and a folder used only when the user owns
// it and nobody else may write to it (what ssh asks of its own folders).
// Each failure sets the store error (StoreError.h) and gives false.
#ifndef TELKODA_WINAPI_STOREFOLDER_H
#define TELKODA_WINAPI_STOREFOLDER_H

#include <cstddef>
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
// Writes a file whole through a temporary file in its folder, mode 0600.
bool writeStoreFile(const std::filesystem::path& target, const std::string& content);
// Removes a file; one that is already gone counts as removed.
bool removeStoreFile(const std::filesystem::path& file);

// Reads a file of at most kMaxStoreFile bytes whole: 0, or the errno of the failure (EFBIG for
// a larger one). Sets no store error: a damaged file is the caller's to report.
int readStoreFile(const std::filesystem::path& file, std::string& content);
bool fileExists(const std::filesystem::path& file);

}  // namespace telkoda::winapi

#endif
