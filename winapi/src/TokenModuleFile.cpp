// SPDX-License-Identifier: Apache-2.0
#include "TokenModuleFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace telkoda::winapi {
namespace {

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why nobody but root and this user may be trusted with `st`; "" when it may be.
std::string ownerProblem(const struct stat& st) {
  const uid_t me = geteuid();
  if (st.st_uid == 0 || st.st_uid == me) return std::string();
  return "it belongs to uid " + std::to_string(st.st_uid) + ", neither to root nor to this user (uid " +
         std::to_string(me) + ")";
}

// Why a folder on the way to the module lets others change what the path names; "" when none.
std::string folderProblem(const std::string& folder) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a folder";  // it changed since the path was resolved
  std::string problem = ownerProblem(st);
  if (problem.empty() && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    problem = "its group or others may change it (mode " + modeText(st.st_mode) + ")";
  return problem;
}

// Why the module file itself may not be loaded; "" when it may be.
std::string fileProblem(const std::string& file) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  std::string problem = ownerProblem(st);
  if (problem.empty() && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    problem = "its group or others may write to it (mode " + modeText(st.st_mode) + ")";
  return problem;
}

}  // namespace

bool checkTokenModuleFile(const std::string& path, const std::string& source,
                          std::string& resolved, std::string& reason) {
  const std::string refused = "the PKCS #11 module '" + path + "' (" + source + ") is refused: ";
  if (path.empty() || path[0] != '/') {
    reason = refused + "a module is named by its absolute path, never relative to the current folder";
    return false;
  }
  std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), std::free);
  if (!real) {
    reason = refused + "it cannot be found: " + std::strerror(errno);
    return false;
  }
  resolved = real.get();
  const std::string shown = resolved == path ? std::string() : " (the link leads to " + resolved + ")";
  // Every folder from the root down, then the file.
  for (std::size_t slash = resolved.find('/', 1); slash != std::string::npos;
       slash = resolved.find('/', slash + 1)) {
    const std::string folder = resolved.substr(0, slash);
    if (const std::string problem = folderProblem(folder); !problem.empty()) {
      reason = refused + "folder " + folder + ": " + problem;
      return false;
    }
  }
  if (const std::string problem = folderProblem("/"); !problem.empty()) {
    reason = refused + "folder /: " + problem;
    return false;
  }
  if (const std::string problem = fileProblem(resolved); !problem.empty()) {
    reason = refused + problem + shown;
    return false;
  }
  return true;
}

}  // namespace telkoda::winapi
