#include "accounting/sacct_fields.hpp"

#include "accounting/accounting_jobs.hpp"

namespace veltra::accounting {

Result<std::optional<std::set<std::string>>> SacctFields::get(remote::CommandRunner& commands,
                                                              std::chrono::milliseconds limit) {
    {
        MutexLock lock(mu_);
        if (known_) return *known_;
    }
    // Only the check's own exit status says that sacct is missing; a
    // time-out or a lost connection says nothing about it.
    if (auto found = commands.Run(kSacctPresentCommand, limit); !found) {
        return Error(found.error().is(ErrorKind::NonZeroExit) ? "当前集群未启用 sacct，作业记账统计不可用"
                                                              : "集群记账服务暂不可用: " + found.error().message());
    }
    auto help = commands.Run("LC_ALL=C sacct --helpformat", limit);
    std::optional<std::set<std::string>> fields;
    if (help) fields = parseFieldSet(*help);
    if (help || help.error().is(ErrorKind::NonZeroExit)) {
        MutexLock lock(mu_);
        known_ = fields;
    }
    return fields;
}

}  // namespace veltra::accounting
