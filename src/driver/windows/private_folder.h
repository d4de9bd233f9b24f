#pragma once

// A folder for the elevated installer's own files: made new under a random name in the machine's
// program data folder (whose entries ordinary users may not rename or delete), with an access list that
// lets only the system and the administrators in. Nothing running as the user who asked for the
// installation can put a file of its own into it or swap it for another between preparing the driver
// package and installing it.

#include <filesystem>

#include "common/result.h"

namespace corvane::driver::windows_backend {

class PrivateFolder {
  public:
    // Made under `parent` (the machine's program data folder when empty).
    static Result<PrivateFolder> create(std::filesystem::path parent = {});
    PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    ~PrivateFolder();  // removes the folder and everything in it

    const std::filesystem::path& path() const { return path_; }

  private:
    explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace corvane::driver::windows_backend
