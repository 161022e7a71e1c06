// A small file system of its own (a tmpfs) on a fresh directory, for disks
// that fill up; unmounted again afterwards. Mounting needs root: without it,
// `unavailable()` says why.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace veltra::testing {

class SmallTmpfs {
public:
    explicit SmallTmpfs(std::size_t bytes) {
        if (::geteuid() != 0) {
            unavailable_ = "mounting a tmpfs needs root";
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("veltra-test", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            unavailable_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }
    // Empty once mounted.
    const std::string& unavailable() const { return unavailable_; }

    // Writes a file of that name until the file system is full.
    void fill(const std::string& name) const {
        std::ofstream out(dir_.path() / name, std::ios::binary);
        const std::vector<char> block(4096, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }
    // The names in a directory of the file system (its top by default), sorted.
    std::vector<std::string> names(const std::filesystem::path& under = {}) const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path() / under)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string unavailable_;
};

}  // namespace veltra::testing
