/*
 * Keeps a file tree as one flat map from absolute path to node and answers SFTP requests from it.
 * A request first runs its hooks, then resolves its path through links, then looks up the nodes it
 * needs, so a hook's action can still change what the request finds. The fixture calls that
 * arrange the tree work on the literal path under the home and run no hooks. Open files hold a
 * path rather than a node and count themselves in the home, which must outlive them.
 */
#include "templates/testing/memory_template_sftp.hpp"

#include <algorithm>
#include <utility>

#include "common/ascii_text.hpp"
#include "common/posix_path.hpp"

namespace veltra::templates {
namespace {

constexpr unsigned long kNoSuchFile = 2;
constexpr unsigned long kFailure = 4;
// Bounds a walk through links that form a loop: the 41st link met in one resolve fails as a
// missing file.
constexpr std::size_t kMaxLinkHops = 40;
// Reads answer in pieces like a server's replies.
constexpr std::size_t kReadPiece = 64 * 1024;

// Splits a cleaned path into its names. The leading slash gives an empty part, which is dropped,
// so "/home/alice" becomes "home", "alice" and "/" becomes an empty list.
std::vector<std::string> elementsOf(std::string_view path) {
    const std::string cleaned = posixPath::clean(path);
    std::vector<std::string> out;
    for (std::string_view part : splitAt(cleaned, '/')) {
        if (!part.empty()) out.emplace_back(part);
    }
    return out;
}

}  // namespace

// Serves both reading and writing. Each read or write looks the path up again, so a file removed
// or renamed while open answers with a failure instead of using a node that is gone.
class MemoryTemplateHome::File : public TemplateReadFile, public TemplateWriteFile {
public:
    File(MemoryTemplateHome& home, std::string path) : home_(home), path_(std::move(path)) { ++home_.openFiles_; }
    ~File() override {
        // Dropping an unclosed file lowers the count but runs no "close" hook. The flag keeps a
        // closed file from being counted down twice.
        if (open_) --home_.openFiles_;
    }

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        if (auto s = home_.hook("read", path_); !s) return s.error();
        Node* node = home_.find(path_);
        if (node == nullptr) return remote::sftpStatusError(kFailure);
        // The inner min keeps the subtraction from wrapping when the content is now shorter than
        // the position. A 100 KiB file read with a large buffer gives 65536 bytes, then 36864,
        // then 0 for the end.
        const std::size_t n =
            std::min({size, kReadPiece, node->bytes.size() - std::min(position_, node->bytes.size())});
        std::copy_n(node->bytes.data() + position_, n, buffer);
        position_ += n;
        return n;
    }
    Status write(std::string_view bytes) override {
        if (auto s = home_.hook("write", path_); !s) return s;
        Node* node = home_.find(path_);
        if (node == nullptr) return remote::sftpStatusError(kFailure);
        // Writes go to the end of the content; position_ serves reads only.
        node->bytes.append(bytes);
        return {};
    }
    Status close() override {
        if (!open_) return remote::sftpStatusError(kFailure);
        // The file counts as closed before the hook runs, so a "close" hook that fails leaves no
        // open file behind and a second close is refused.
        open_ = false;
        --home_.openFiles_;
        return home_.hook("close", path_);
    }

private:
    MemoryTemplateHome& home_;
    const std::string path_;
    std::size_t position_ = 0;
    bool open_ = true;
};

MemoryTemplateHome::MemoryTemplateHome() {
    // The root needs its own node: addParents starts below "/", while readDir and the parent
    // checks look "/" up.
    add("/", Node{});
    addParents(std::string(kHome));
    add(std::string(kHome), Node{});
}

void MemoryTemplateHome::onRequest(std::string operation, std::string pathPart, std::function<Status()> action) {
    hooks_.push_back({std::move(operation), std::move(pathPart), std::move(action)});
}

Status MemoryTemplateHome::hook(std::string_view operation, std::string_view path) {
    // Matching hooks run in the order they were added, and the first error stops the rest. An
    // empty pathPart matches every path. An action must not call onRequest, because growing hooks_
    // would invalidate this loop.
    for (const Hook& h : hooks_) {
        if (h.operation != operation || path.find(h.pathPart) == std::string_view::npos) continue;
        if (auto s = h.action(); !s) return s;
    }
    return {};
}

// Walks the path from the root one element at a time. Where it succeeds, everything before the
// last element is an existing directory, so callers only have to check the last one.
Result<std::string> MemoryTemplateHome::resolve(std::string_view path, bool followLast) const {
    std::vector<std::string> rest = elementsOf(path);
    std::reverse(rest.begin(), rest.end());  // the next element is at the back
    std::string current = "/";
    std::size_t hops = 0;
    while (!rest.empty()) {
        const std::string candidate = posixPath::join(current, rest.back());
        rest.pop_back();
        const auto it = nodes_.find(candidate);
        if (it == nodes_.end()) {
            // Only the last element may be missing; that lets makeDir, createExclusive and rename
            // resolve a path they are about to create.
            if (!rest.empty()) return remote::sftpStatusError(kNoSuchFile);
            return candidate;
        }
        const Node& node = it->second;
        if (node.kind == Kind::Link && (!rest.empty() || followLast)) {
            if (++hops > kMaxLinkHops) return remote::sftpStatusError(kNoSuchFile);
            const std::vector<std::string> target =
                elementsOf(posixPath::isAbsolute(node.target) ? node.target : posixPath::join(current, node.target));
            // The target's elements go in front of what is left and the walk restarts at the root,
            // so links inside the target are followed too. With .veltra linking to "../elsewhere",
            // "/home/alice/.veltra/job-templates" continues as "/home/elsewhere/job-templates".
            rest.insert(rest.end(), target.rbegin(), target.rend());
            current.assign(1, '/');  // not = "/": GCC 12 warns of an overlap at -O2
            continue;
        }
        if (node.kind != Kind::Directory && !rest.empty()) return remote::sftpStatusError(kNoSuchFile);
        current = candidate;
    }
    return current;
}

remote::SFTPAttributes MemoryTemplateHome::attributesOf(const Node& node) {
    // Indexed by Kind, so the order here must match the enum: directory, regular file, link.
    static constexpr std::uint32_t kTypeBits[] = {0040000, 0100000, 0120000};
    remote::SFTPAttributes a;
    a.size = node.kind == Kind::Link ? node.target.size() : node.bytes.size();
    a.permissions = kTypeBits[static_cast<int>(node.kind)] | node.mode;
    return a;
}

MemoryTemplateHome::Node* MemoryTemplateHome::find(const std::string& path) {
    const auto it = nodes_.find(path);
    return it == nodes_.end() ? nullptr : &it->second;
}

std::string MemoryTemplateHome::absolute(const std::string& relative) { return posixPath::join(home(), relative); }

void MemoryTemplateHome::add(const std::string& path, Node node) {
    // Replacing an existing path also takes a new number, which moves the entry to the end of its
    // directory's listing.
    node.order = nextOrder_++;
    nodes_[path] = std::move(node);
}

void MemoryTemplateHome::addParents(const std::string& path) {
    std::string current = "/";
    for (const std::string& element : elementsOf(posixPath::dir(path))) {
        current = posixPath::join(current, element);
        // An existing node is kept whatever its kind, so a parent that is a link stays one and is
        // not followed.
        if (find(current) == nullptr) add(current, Node{});
    }
}

void MemoryTemplateHome::writeFile(const std::string& path, const std::string& bytes) {
    const std::string at = absolute(path);
    addParents(at);
    add(at, Node{Kind::Regular, 0644, bytes, "", 0});
}

void MemoryTemplateHome::makeDirectory(const std::string& path) {
    const std::string at = absolute(path);
    addParents(at);
    // A directory that exists keeps its mode and its place in listings.
    if (find(at) == nullptr) add(at, Node{});
}

void MemoryTemplateHome::makeSymlink(const std::string& path, const std::string& target) {
    const std::string at = absolute(path);
    addParents(at);
    add(at, Node{Kind::Link, 0777, "", target, 0});
}

void MemoryTemplateHome::setMode(const std::string& path, std::uint32_t mode) {
    if (Node* node = find(absolute(path))) node->mode = mode;
}

std::optional<std::string> MemoryTemplateHome::fileContent(const std::string& path) {
    // Looks at the entry itself, so a link gives no content even when its target is a file.
    const Node* node = find(absolute(path));
    if (node == nullptr || node->kind != Kind::Regular) return std::nullopt;
    return node->bytes;
}

std::vector<std::string> MemoryTemplateHome::directoryNames(const std::string& path) {
    std::vector<std::string> names;
    // Goes through readDir, so "readDir" hooks run here as well and an error from them gives an
    // empty list.
    if (auto entries = readDir(absolute(path))) {
        for (const remote::SFTPEntry& e : *entries) names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::uint32_t MemoryTemplateHome::permissionBits(const std::string& path) {
    const Node* node = find(absolute(path));
    return node == nullptr ? 0 : node->mode;
}

Result<std::string> MemoryTemplateHome::realPath(std::string_view path) {
    if (auto s = hook("realPath", path); !s) return s.error();
    return resolve(path, true);
}

Result<remote::SFTPAttributes> MemoryTemplateHome::lstat(std::string_view path) {
    if (auto s = hook("lstat", path); !s) return s.error();
    auto at = resolve(path, false);
    if (!at) return at.error();
    const Node* node = find(*at);
    if (node == nullptr) return remote::sftpStatusError(kNoSuchFile);
    return attributesOf(*node);
}

Result<std::vector<remote::SFTPEntry>> MemoryTemplateHome::readDir(std::string_view path) {
    if (auto s = hook("readDir", path); !s) return s.error();
    auto at = resolve(path, true);
    if (!at) return at.error();
    const Node* dir = find(*at);
    if (dir == nullptr) return remote::sftpStatusError(kNoSuchFile);
    if (dir->kind != Kind::Directory) return remote::sftpStatusError(kFailure);
    std::vector<std::pair<std::uint64_t, remote::SFTPEntry>> listed;
    for (const auto& [p, node] : nodes_) {
        // The root is its own parent directory and would otherwise be listed inside itself.
        if (p == "/" || p == *at || posixPath::dir(p) != *at) continue;
        listed.push_back({node.order, {posixPath::base(p), attributesOf(node)}});
    }
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<remote::SFTPEntry> entries;
    for (auto& [order, entry] : listed) entries.push_back(std::move(entry));
    return entries;
}

Status MemoryTemplateHome::makeDir(std::string_view path, std::uint32_t mode) {
    if (auto s = hook("makeDir", path); !s) return s;
    auto at = resolve(path, false);
    if (!at) return at.error();
    // The last link is not followed, so even a link to nothing counts as existing and blocks the
    // new directory.
    if (find(*at) != nullptr) return remote::sftpStatusError(kFailure);
    const Node* parent = find(posixPath::dir(*at));
    if (parent == nullptr || parent->kind != Kind::Directory) return remote::sftpStatusError(kNoSuchFile);
    add(*at, Node{Kind::Directory, mode & 07777, "", "", 0});
    return {};
}

Status MemoryTemplateHome::setPermissions(std::string_view path, std::uint32_t mode) {
    if (auto s = hook("setPermissions", path); !s) return s;
    auto at = resolve(path, true);
    if (!at) return at.error();
    Node* node = find(*at);
    if (node == nullptr) return remote::sftpStatusError(kNoSuchFile);
    // Keeps the file type out of mode, since attributesOf adds those bits from the kind.
    node->mode = mode & 07777;
    return {};
}

Status MemoryTemplateHome::removeFile(std::string_view path) {
    if (auto s = hook("removeFile", path); !s) return s;
    // Removing a link must erase the link and leave its target alone.
    auto at = resolve(path, false);
    if (!at) return at.error();
    const Node* node = find(*at);
    if (node == nullptr) return remote::sftpStatusError(kNoSuchFile);
    if (node->kind == Kind::Directory) return remote::sftpStatusError(kFailure);
    nodes_.erase(*at);
    return {};
}

Status MemoryTemplateHome::rename(std::string_view from, std::string_view to) {
    if (auto s = hook("rename", from); !s) return s;
    auto source = resolve(from, false);
    auto target = resolve(to, false);
    if (!source) return source.error();
    if (!target) return target.error();
    Node* node = find(*source);
    if (node == nullptr) return remote::sftpStatusError(kNoSuchFile);
    // Renaming a path to itself fails too, because the target then exists.
    if (node->kind == Kind::Directory || find(*target) != nullptr) return remote::sftpStatusError(kFailure);
    // The node is moved out before the erase destroys it. It keeps its order number, so a renamed
    // file holds its creation place in listings.
    Node moved = std::move(*node);
    nodes_.erase(*source);
    nodes_[*target] = std::move(moved);
    return {};
}

Result<std::unique_ptr<TemplateReadFile>> MemoryTemplateHome::openRead(std::string_view path) {
    if (auto s = hook("openRead", path); !s) return s.error();
    auto at = resolve(path, true);
    if (!at) return at.error();
    const Node* node = find(*at);
    if (node == nullptr) return remote::sftpStatusError(kNoSuchFile);
    if (node->kind != Kind::Regular) return remote::sftpStatusError(kFailure);
    return std::unique_ptr<TemplateReadFile>(std::make_unique<File>(*this, *at));
}

Result<std::unique_ptr<TemplateWriteFile>> MemoryTemplateHome::createExclusive(std::string_view path,
                                                                               std::uint32_t mode) {
    if (auto s = hook("createExclusive", path); !s) return s.error();
    auto at = resolve(path, false);
    if (!at) return at.error();
    if (find(*at) != nullptr) return remote::sftpStatusError(kFailure);
    const Node* parent = find(posixPath::dir(*at));
    if (parent == nullptr || parent->kind != Kind::Directory) return remote::sftpStatusError(kNoSuchFile);
    // The empty file exists from here on, even if no byte is written or the handle is dropped.
    add(*at, Node{Kind::Regular, mode & 07777, "", "", 0});
    return std::unique_ptr<TemplateWriteFile>(std::make_unique<File>(*this, *at));
}

}  // namespace veltra::templates
