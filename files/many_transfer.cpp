/*
 * Tallies a transfer of many files and words its closing event. planned() takes over the listed
 * tree and switches events() from the listing to the copy, whose total is the tree's bytes. Each
 * ended() or skip() then adds to the counts and the lists of failed and skipped entries, from
 * which finish() picks one ending. planned() has to come before skip(), block() and ended().
 */
#include "files/many_transfer.hpp"

#include <utility>

#include "common/utf8.hpp"
#include "files/home_paths.hpp"

namespace veltra::files {
namespace {

// Quotes only the first line, since the head already gives the count: two skipped entries read
// "；跳过 2 项，第一项：" and then the first one's line.
std::string withFirst(std::string head, const std::vector<std::string>& lines) {
    return lines.empty() ? head : head + "，第一项：" + lines.front();
}

}  // namespace

// `run` is kept by reference and must outlive this object. listing_ is built from the members
// because the parameters have been moved from by then.
ManyTransfer::ManyTransfer(const TransferRun& run, std::string direction, std::string fileName, std::string work)
    : run_(run),
      direction_(std::move(direction)),
      fileName_(std::move(fileName)),
      work_(std::move(work)),
      listing_(run.task, run.sink, direction_, fileName_, 0, counts_) {}

void ManyTransfer::planned(TransferTree tree) {
    // Replaces the whole tree, so a skipped line added earlier would be lost.
    tree_ = std::move(tree);
    counts_.filesTotal = tree_.files;
    events_.emplace(run_.task, run_.sink, direction_, fileName_, tree_.bytes, counts_);
}

void ManyTransfer::beginFile(const TreeEntry& entry) { counts_.currentPath = utf8::toValid(entry.relative); }

void ManyTransfer::skip(const TreeEntry& entry, std::string_view reason) {
    tree_.skipped.push_back(skippedLine(entry.relative, reason));
    // A skipped folder leaves its line but is not counted as a file done.
    if (!entry.isDir) ++counts_.filesDone;
}

bool ManyTransfer::ended(const TreeEntry& entry, const FileOutcome& outcome) {
    // Added before the status is looked at, so the bytes of a cancelled or failed file count too.
    counts_.bytesBefore += outcome.copied;
    if (outcome.status == "cancelled") {
        cancelled_ = true;
        return false;
    }
    ++counts_.filesDone;
    if (outcome.verified == false) digestsDiffered_ = true;
    if (outcome.status == "completed") {
        ++copied_;
        // Only completed files are tallied here; a failed one can affect verified() through
        // digestsDiffered_ alone.
        ++(outcome.verified ? checked_ : unchecked_);
    } else {
        failures_.push_back(skippedLine(entry.relative, outcome.message));
    }
    events().emitTransfer(0, 0, "running", "传输中");
    // A file that timed out has been counted and listed as a failure by now; only the files after
    // it are given up.
    return !outcome.timedOut;
}

bool ManyTransfer::underBlocked(const TreeEntry& entry) const {
    for (const std::string& folder : blocked_) {
        // Both sides carry the leading "/": blocking "a/b" stores "/a/b", which is compared with
        // "/a/b/c.txt" for the entry "a/b/c.txt".
        if (isSameOrDescendant(folder, "/" + entry.relative)) return true;
    }
    return false;
}

void ManyTransfer::block(const TreeEntry& entry, std::string_view reason) {
    blocked_.push_back("/" + entry.relative);
    tree_.skipped.push_back(skippedLine(entry.relative, reason));
}

void ManyTransfer::finish(const std::optional<Error>& fatal) {
    const std::string done = "已完成 " + std::to_string(copied_) + " 个文件";
    // Cancellation is tested first, so it wins over a fatal error and over failed files, and its
    // event carries neither the skipped entries nor a verdict on digests.
    if (run_.task->stopToken().stop_requested() || cancelled_ || (fatal && fatal->is(ErrorKind::Cancelled))) {
        return events().finishTransfer(0, 0, "cancelled", work_ + "已取消：" + done + "，未完成的临时文件已清理");
    }
    std::string skipped;
    if (!tree_.skipped.empty())
        skipped = withFirst("；跳过 " + std::to_string(tree_.skipped.size()) + " 项", tree_.skipped);
    if (fatal) {
        return events().finishTransfer(0, 0, "failed", fatal->message() + "（" + done + "）" + skipped, verified());
    }
    // One failed file makes the whole transfer "failed", even when others were copied; skipped
    // entries alone still end as "completed".
    if (!failures_.empty()) {
        return events().finishTransfer(
            0, 0, "failed",
            withFirst(std::to_string(failures_.size()) + " 个文件" + work_ + "失败", failures_) + "；" + done + skipped,
            verified());
    }
    events().finishTransfer(0, 0, "completed", work_ + "完成：" + std::to_string(copied_) + " 个文件" + skipped,
                            verified());
}

std::optional<bool> ManyTransfer::verified() const {
    if (digestsDiffered_) return false;
    // Three checked files and one unchecked give no verdict, as does a transfer that copied
    // nothing.
    if (checked_ > 0 && unchecked_ == 0) return true;
    return std::nullopt;
}

std::string manyFileName(const std::vector<std::string>& names) {
    if (names.size() == 1) return names.front();
    return std::to_string(names.size()) + " 个项目";
}

TransferEvents waitingManyEvents(const TransferRun& run, std::string direction, std::string fileName) {
    return TransferEvents(run.task, run.sink, std::move(direction), std::move(fileName), 0, "");
}

}  // namespace veltra::files
