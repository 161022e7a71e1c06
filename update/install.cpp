#include "update/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/os_error.hpp"
#include "common/posix_path.hpp"
#include "update/extract_zip.hpp"
#include "update/installer_script.hpp"
#include "update/update_cache.hpp"

extern char** environ;

namespace veltra::update {
namespace {

// The running executable with symbolic links resolved (as given when they cannot be).
Result<std::string> targetExecutable(const UpdateSettings& settings) {
    std::string path = settings.executablePath;
    if (path.empty()) {
        char buf[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n < 0) return Error::wrap("无法确定当前程序位置: ", osError("readlink", "/proc/self/exe", errno));
        path.assign(buf, static_cast<std::size_t>(n));
    }
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);
    }
    return path;
}

void removeTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

Status writePrivateFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return osError("open", path, errno);
    Status result;
    if (::fchmod(fd, 0600) != 0) result = osError("chmod", path, errno);
    for (std::size_t done = 0; result.ok() && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = osError("write", path, errno);
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    if (::close(fd) != 0 && result.ok()) result = osError("close", path, errno);
    return result;
}

// Starts "sh script args..." in a new session with no terminal, standard
// streams on /dev/null and no other inherited descriptors; not waited for.
Status startDetached(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return osError("start", argv[0], rc);
    return {};
}

}  // namespace

std::string takeInstallFailure(const UpdateSettings& settings) {
    Result<std::string> cache = updateCacheDirectory(settings);
    if (!cache) return "";
    const std::string note = posixPath::join(*cache, kInstallFailureNote);
    std::ifstream in(note);
    if (!in) return "";
    std::string reason;
    std::getline(in, reason);
    in.close();
    ::unlink(note.c_str());
    if (reason == "start") return "上次更新未能完成：新版本无法启动，已恢复原来的版本";
    if (reason == "swap") return "上次更新未能完成：无法替换程序文件，已恢复原来的版本";
    return "上次更新未能完成：无法备份当前程序，程序未作改动";
}

Status checkDirectoryWritable(const std::string& directory) {
    std::string pattern = posixPath::join(directory, ".veltra-update-write-test-XXXXXX");
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return osError("create", pattern, errno);
    const bool closed = ::close(fd) == 0;
    const int closeErr = errno;
    if (::unlink(pattern.c_str()) != 0) return osError("remove", pattern, errno);
    if (!closed) return osError("close", pattern, closeErr);
    return {};
}

Status prepareAndLaunchUpdate(const UpdateSettings& settings, const downloadedUpdate& update) {
    Result<std::string> target = targetExecutable(settings);
    if (!target) return target.error();
    if (Status writable = checkDirectoryWritable(posixPath::dir(*target)); !writable) {
        return Error("当前程序目录不可写，请以有权限的用户运行，或手动安装更新", writable.error().kind());
    }

    Result<std::string> cache = updateCacheDirectory(settings);
    if (!cache) return cache.error();
    std::string stagingRoot = posixPath::join(*cache, "apply-XXXXXX");
    if (::mkdtemp(stagingRoot.data()) == nullptr) return osError("mkdir", stagingRoot, errno);

    Result<std::vector<std::string>> files = extractUpdateZIP(update.Path, stagingRoot);
    if (!files) {
        removeTree(stagingRoot);
        return files.error();
    }
    const std::string executableName = posixPath::base(*target);
    std::string staged;
    for (const std::string& file : *files) {
        if (posixPath::base(file) == executableName) {
            staged = file;
            break;
        }
    }
    if (staged.empty()) {
        removeTree(stagingRoot);
        return Error("Linux 更新包中未找到 veltra 可执行文件");
    }
    // Archives made without Unix permission bits unpack as 0644; the new
    // client must be executable.
    if (::chmod(staged.c_str(), 0755) != 0) {
        const Error failed = osError("chmod", staged, errno);
        removeTree(stagingRoot);
        return failed;
    }

    const std::string pid = std::to_string(::getpid());
    const std::string script = posixPath::join(*cache, "apply-update-" + pid + ".sh");
    if (Status written = writePrivateFile(script, installerScript()); !written) {
        removeTree(stagingRoot);
        ::unlink(script.c_str());
        return written.error();
    }
    if (Status started = startDetached({"/bin/sh", script, pid, *target, staged, stagingRoot, script}); !started) {
        removeTree(stagingRoot);
        ::unlink(script.c_str());
        return Error::wrap("启动更新程序失败: ", started.error());
    }
    return {};
}

}  // namespace veltra::update
