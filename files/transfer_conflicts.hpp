// The questions a transfer of many files asks when a target exists
// ("transfer:conflict") and their answers (AnswerTransferConflict). The
// transfer's body waits in `ask` until the page answers, the transfer is
// cancelled or its cluster's connection is lost.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/mutex.hpp"
#include "common/result.hpp"
#include "files/transfer_task.hpp"

namespace veltra::files {

// The buttons of the question, as the page sends them back.
inline constexpr std::string_view kConflictReplace = "替换";
inline constexpr std::string_view kConflictSkip = "跳过";
inline constexpr std::string_view kConflictReplaceAll = "全部替换";
inline constexpr std::string_view kConflictSkipAll = "全部跳过";
inline constexpr std::string_view kConflictCancel = "取消";

// The payload of "transfer:conflict": the source and the existing target.
struct TransferConflict {
    std::string TransferID;
    std::string ClusterID;
    std::string Path;  // below the destination, as the user reads it
    std::int64_t SourceSize = 0;
    std::int64_t SourceModifiedAt = 0;  // seconds since the epoch
    std::int64_t TargetSize = 0;
    std::int64_t TargetModifiedAt = 0;
};

nlohmann::json toJSON(const TransferConflict& conflict);

// Thread-safe.
class TransferConflicts {
public:
    using Emit = std::function<void(const TransferConflict&)>;

    explicit TransferConflicts(Emit emit);

    // Emits the question and waits for its answer (one of the five buttons).
    // A cancel of the task ends the wait with transferCancelled(), the loss
    // of the cluster with "连接已断开，传输已停止".
    Result<std::string> ask(TransferTask& task, const TransferConflict& conflict);
    // The page's answer to the transfer's waiting question.
    Status answer(const std::string& transferID, std::string_view answer);
    // Ends the waits of the cluster's transfers.
    void cancelCluster(const std::string& clusterID);

private:
    struct Pending {
        std::string clusterID;
        std::optional<std::string> answer;
        bool lost = false;
    };

    const Emit emit_;
    Mutex mu_;
    CondVar changed_;
    std::map<std::string, Pending> pending_ GUARDED_BY(mu_);
};

// The decisions of one transfer: an answer for all stands for every later
// conflict of that transfer.
class ConflictChoices {
public:
    ConflictChoices(TransferConflicts& conflicts, std::shared_ptr<TransferTask> task)
        : conflicts_(conflicts), task_(std::move(task)) {}

    // True to replace the target, false to skip the file; an error ends the
    // transfer ("取消", a cancel, a lost connection).
    Result<bool> replaces(const TransferConflict& conflict);

private:
    TransferConflicts& conflicts_;
    const std::shared_ptr<TransferTask> task_;
    std::optional<bool> forAll_;
};

}  // namespace veltra::files
