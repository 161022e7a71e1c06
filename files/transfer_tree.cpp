/*
 * Walks the chosen roots depth first into one flat list of entries, a folder ahead of its
 * contents, with totals for the regular files. The remote and the local walk share one shape:
 * entry() records a file or folder and recurses, while folders_ holds the chain of folders being
 * walked, so that links cannot loop. A root whose stat fails or a cancel ends the walk with an
 * error and no tree; trouble below a root becomes a skipped line and the walk goes on.
 */
#include "files/transfer_tree.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/os_error.hpp"
#include "common/posix_path.hpp"
#include "common/utf8.hpp"
#include "files/home_paths.hpp"
#include "files/restricted_sftp.hpp"
#include "files/transfer_progress.hpp"

namespace veltra::files {
namespace {

constexpr const char* kLinkLoop = "该软链接指向其所在的上级文件夹，已跳过以免循环";
constexpr const char* kNotFileOrFolder = "不是普通文件或文件夹，已跳过";
constexpr const char* kBadName = "服务器给出的文件名无效，已跳过";

// An empty parent adds no slash, so a path below the destination never starts with one by
// accident: "" and "x" give "x", "d" and "x" give "d/x".
std::string below(std::string_view parent, std::string_view name) {
    return parent.empty() ? std::string(name) : std::string(parent) + "/" + std::string(name);
}

// Keeps the totals in step with the entries; folders are pushed elsewhere and count in neither
// total.
void addFile(TransferTree& tree, std::string source, std::string relative, std::int64_t size, std::int64_t modifiedAt) {
    tree.entries.push_back({std::move(source), std::move(relative), false, size, modifiedAt});
    ++tree.files;
    tree.bytes += size;
}

class RemoteWalk {
public:
    RemoteWalk(remote::SFTPClient& client, std::string_view home, std::stop_token token)
        : client_(client), home_(home), token_(std::move(token)) {}

    Status root(const RemoteRoot& root) {
        auto info = client_.stat(root.path);
        if (!info) return Error::wrap("路径不存在或无法访问: ", info.error());
        return entry(root.path, root.name, *info);
    }

    TransferTree tree;

private:
    // `path` is real: inside the home and free of links.
    Status entry(const std::string& path, const std::string& relative, const remote::SFTPAttributes& info) {
        // Checked once per entry, and the only error that entry() returns; so a failed Status from
        // a child means a cancel and ends all the loops above it.
        if (token_.stop_requested()) return transferCancelled();
        if (info.isRegular()) {
            addFile(tree, path, relative, static_cast<std::int64_t>(info.size), info.modifiedAt);
            return {};
        }
        if (!info.isDir()) {
            tree.skipped.push_back(skippedLine(relative, kNotFileOrFolder));
            return {};
        }
        // Looks for a folder under way that is path itself or lies below it. With /h/a/b being
        // walked, a link to /h/a or even /h would lead back down to b, while the plain subfolder
        // /h/a/b/c passes.
        for (const std::string& folder : folders_) {
            if (isSameOrDescendant(path, folder)) {
                tree.skipped.push_back(skippedLine(relative, kLinkLoop));
                return {};
            }
        }
        // Recorded before the listing, so a folder that cannot be read is still an entry, an empty
        // one, besides its skipped line.
        tree.entries.push_back({path, relative, true, 0, info.modifiedAt});
        auto listed = client_.readDir(path);
        if (!listed) {
            tree.skipped.push_back(skippedLine(relative, listed.error().message()));
            return {};
        }
        std::sort(listed->begin(), listed->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        // Pushed only once the listing has worked; the loop below leaves by break, not return, so
        // the pop always matches it.
        folders_.push_back(path);
        Status walked;
        // The length of 2 in the check keeps the NUL in the set of refused characters.
        for (const remote::SFTPEntry& child : *listed) {
            // A name is one element: a server's "a/../b" never leads out of the destination.
            if (child.name.empty() || child.name == "." || child.name == ".." ||
                child.name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
                tree.skipped.push_back(skippedLine(below(relative, child.name), kBadName));
                continue;
            }
            walked = this->child(posixPath::join(path, child.name), below(relative, child.name), child.attributes);
            if (!walked) break;
        }
        folders_.pop_back();
        return walked;
    }

    Status child(const std::string& path, const std::string& relative, const remote::SFTPAttributes& info) {
        if (!info.isSymlink()) return entry(path, relative, info);
        // The walk goes on with the link's real target but under the link's own name: a link l to
        // /h/data gives the source /h/data/x and the relative path l/x. The loop check relies on
        // this, as it compares real paths.
        auto target = followLinkInsideHome(client_, home_, path);
        if (!target) {
            tree.skipped.push_back(skippedLine(relative, target.error().message()));
            return {};
        }
        auto followed = client_.stat(*target);
        if (!followed) {
            tree.skipped.push_back(
                skippedLine(relative, Error::wrap("路径不存在或无法访问: ", followed.error()).message()));
            return {};
        }
        return entry(*target, relative, *followed);
    }

    remote::SFTPClient& client_;
    const std::string home_;
    const std::stop_token token_;
    std::vector<std::string> folders_;  // the real folders being walked, outermost first
};

class LocalWalk {
public:
    explicit LocalWalk(std::stop_token token) : token_(std::move(token)) {}

    Status root(const std::string& path) {
        struct stat info {};
        // stat follows links, so a local link is seen as what it points to and needs no step of
        // its own.
        if (::stat(path.c_str(), &info) != 0) return localFileError("读取本地文件失败", errno);
        // Cleaning first drops a trailing slash, so "/a/b/" is named "b".
        return entry(path, posixPath::base(posixPath::clean(path)), info);
    }

    TransferTree tree;

private:
    Status entry(const std::string& path, const std::string& relative, const struct stat& info) {
        if (token_.stop_requested()) return transferCancelled();
        if (S_ISREG(info.st_mode)) {
            addFile(tree, path, relative, static_cast<std::int64_t>(info.st_size), info.st_mtime);
            return {};
        }
        if (!S_ISDIR(info.st_mode)) {
            tree.skipped.push_back(skippedLine(relative, kNotFileOrFolder));
            return {};
        }
        // Local paths may run through links, so folders are compared by device and inode, which
        // stay the same whatever path led there.
        for (const auto& [dev, ino] : folders_) {
            if (dev == info.st_dev && ino == info.st_ino) {
                tree.skipped.push_back(skippedLine(relative, kLinkLoop));
                return {};
            }
        }
        tree.entries.push_back({path, relative, true, 0, info.st_mtime});
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* e = ::readdir(dir)) {
                const std::string_view name = e->d_name;
                if (name != "." && name != "..") names.emplace_back(name);
            }
            ::closedir(dir);
        } else {
            tree.skipped.push_back(skippedLine(relative, localFileError("读取本地文件夹失败", errno).message()));
            return {};
        }
        std::sort(names.begin(), names.end());
        folders_.emplace_back(info.st_dev, info.st_ino);
        Status walked;
        for (const std::string& name : names) {
            const std::string childPath = path + "/" + name;
            struct stat childInfo {};
            // A dangling link or a file removed since the listing ends here, and costs only its
            // own entry.
            if (::stat(childPath.c_str(), &childInfo) != 0) {
                tree.skipped.push_back(
                    skippedLine(below(relative, name), localFileError("读取本地文件失败", errno).message()));
                continue;
            }
            walked = entry(childPath, below(relative, name), childInfo);
            if (!walked) break;
        }
        folders_.pop_back();
        return walked;
    }

    const std::stop_token token_;
    std::vector<std::pair<dev_t, ino_t>> folders_;
};

}  // namespace

std::string skippedLine(std::string_view relative, std::string_view reason) {
    // Only the line for the user is made valid UTF-8; the entries keep the exact bytes, which are
    // needed to open the files.
    return utf8::toValid(relative) + ": " + std::string(reason);
}

Result<TransferTree> walkRemoteTree(remote::SFTPClient& client, std::string_view home,
                                    const std::vector<RemoteRoot>& roots, std::stop_token token) {
    // One walk serves all roots, so their entries and totals add up in one tree; folders_ is empty
    // again between roots.
    RemoteWalk walk(client, home, std::move(token));
    for (const RemoteRoot& root : roots) {
        if (Status walked = walk.root(root); !walked) return walked.error();
    }
    // A member is not moved by a plain return, so without std::move the whole tree would be
    // copied.
    return std::move(walk.tree);
}

Result<TransferTree> walkLocalTree(const std::vector<std::string>& roots, std::stop_token token) {
    LocalWalk walk(std::move(token));
    for (const std::string& root : roots) {
        if (Status walked = walk.root(root); !walked) return walked.error();
    }
    return std::move(walk.tree);
}

}  // namespace veltra::files
