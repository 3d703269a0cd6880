// SPDX-License-Identifier: Apache-2.0
// A copy of a built program and of the libraries beside it (its folder's ../lib, which its run
// path names), in a folder of the temporary folder that every user may enter: for tests that run
// the program as another user when the build tree is closed to that user (a clone under /root,
// whose mode is 0700). Removed when the tests end.
#ifndef TELKODA_TEST_REACHABLE_COPY_H
#define TELKODA_TEST_REACHABLE_COPY_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace telkoda::test {

class ReachableCopy {
 public:
  explicit ReachableCopy(const std::filesystem::path& program) {
    namespace fs = std::filesystem;
    char name[] = "/tmp/telkoda-program-copy.XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = name;
    owner_ = getpid();
    chmod(name, 0755);
    const fs::path bin = folder_ / "bin", lib = program.parent_path().parent_path() / "lib";
    fs::create_directories(bin);
    fs::copy_file(program, bin / program.filename());
    if (fs::is_directory(lib))
      fs::copy(lib, folder_ / "lib", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const auto& entry : fs::recursive_directory_iterator(folder_))
      if (!entry.is_symlink())
        fs::permissions(entry.path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    program_ = (bin / program.filename()).string();
    // A sanitizer's suppressions file lies in the tree too; the copy's user reads a copy of it.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* value = std::getenv(name);
      if (value == nullptr) continue;
      std::string options = value;
      const std::string key = "suppressions=";
      const size_t at = options.find(key);
      if (at == std::string::npos) continue;
      const size_t from = at + key.size(), to = options.find_first_of(" :", from);
      const fs::path file = options.substr(from, to == std::string::npos ? to : to - from);
      const fs::path copy = folder_ / (std::string(name) + "-" + file.filename().string());
      std::error_code failed;
      fs::copy_file(file, copy, failed);
      if (failed) continue;
      fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      options.replace(from, file.string().size(), copy.string());
      environment_.push_back(std::string(name) + "=" + options);
    }
  }
  ~ReachableCopy() {
    std::error_code ignored;
    if (getpid() == owner_) std::filesystem::remove_all(folder_, ignored);  // not in a child
  }
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;

  // The copied program's full path.
  const std::string& program() const { return program_; }
  // The sanitizer settings ("NAME=value") that the copy runs with: those of this process, with
  // the copies of the files they name.
  const std::vector<std::string>& environment() const { return environment_; }

 private:
  std::filesystem::path folder_;
  std::string program_;
  std::vector<std::string> environment_;
  pid_t owner_ = 0;
};

}  // namespace telkoda::test

#endif  // TELKODA_TEST_REACHABLE_COPY_H
