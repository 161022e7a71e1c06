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
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace veltra::testing {

class SmallTmpfs {
public:
    explicit SmallTmpfs(std::size_t bytes) : dir_(std::in_place), path_(dir_->path()) { mount(bytes, "mode=0700"); }
    // On an existing directory, owned by another user (a test user of the
    // cluster, whose home is on this machine).
    SmallTmpfs(std::size_t bytes, std::filesystem::path at, unsigned long uid, unsigned long gid)
        : path_(std::move(at)) {
        mount(bytes, "mode=0755,uid=" + std::to_string(uid) + ",gid=" + std::to_string(gid));
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Empty once mounted.
    const std::string& unavailable() const { return unavailable_; }

    // Writes a file of that name until the file system is full.
    void fill(const std::string& name) const {
        std::ofstream out(path_ / name, std::ios::binary);
        const std::vector<char> block(4096, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }
    // The names in a directory of the file system (its top by default), sorted.
    std::vector<std::string> names(const std::filesystem::path& under = {}) const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_ / under)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    void mount(std::size_t bytes, const std::string& access) {
        if (::geteuid() != 0) {
            unavailable_ = "mounting a tmpfs needs root";
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + "," + access;
        if (::mount("veltra-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            unavailable_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }

    std::optional<TempDir> dir_;
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string unavailable_;
};

}  // namespace veltra::testing
