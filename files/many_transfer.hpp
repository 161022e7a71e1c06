// What a transfer of many files keeps while it walks its tree: the counts
// its events carry, the files that failed or were skipped, and the final
// event that sums them up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_outcome.hpp"
#include "files/transfer_progress.hpp"
#include "files/transfer_run.hpp"
#include "files/transfer_tree.hpp"

namespace veltra::files {

// Not thread-safe: the transfer's body alone uses it.
class ManyTransfer {
public:
    // `work` names the direction in the messages: "下载" or "上传".
    ManyTransfer(const TransferRun& run, std::string direction, std::string fileName, std::string work);

    // The events while the tree is listed (no total yet), then those of the copy.
    const TransferEvents& events() const { return events_ ? *events_ : listing_; }
    void planned(TransferTree tree);
    const TransferTree& tree() const { return tree_; }

    void beginFile(const TreeEntry& entry);
    void skip(const TreeEntry& entry, std::string_view reason);
    // Counts the file's ending; false when the transfer cannot go on (a
    // cancel, or a peer that stopped answering).
    bool ended(const TreeEntry& entry, const FileOutcome& outcome);
    // Whether a folder that could not be made holds this entry.
    bool underBlocked(const TreeEntry& entry) const;
    void block(const TreeEntry& entry, std::string_view reason);

    // The final event: failed with `fatal`, cancelled, or the sum of the
    // files. Its `verified` is false when any file's digests differed, true
    // when every file put in place was checked, none otherwise.
    void finish(const std::optional<Error>& fatal);

private:
    std::optional<bool> verified() const;

    const TransferRun& run_;
    const std::string direction_;
    const std::string fileName_;
    const std::string work_;
    TransferCounts counts_;
    const TransferEvents listing_;
    std::optional<TransferEvents> events_;
    TransferTree tree_;
    std::int64_t copied_ = 0;
    std::vector<std::string> failures_;
    // Of the files put in place (or refused for differing digests).
    std::int64_t checked_ = 0;
    std::int64_t unchecked_ = 0;
    bool digestsDiffered_ = false;
    std::vector<std::string> blocked_;  // relative folders, each with a leading "/"
    bool cancelled_ = false;
};

// "3 个项目" for several roots, the one root's name otherwise.
std::string manyFileName(const std::vector<std::string>& names);

// The events of a transfer of many files before its body runs (while it waits its turn).
TransferEvents waitingManyEvents(const TransferRun& run, std::string direction, std::string fileName);

}  // namespace veltra::files
