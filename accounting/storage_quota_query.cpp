/*
 * Runs the quota command and passes its result, success or failure, to storageQuotaFrom.
 */
#include "accounting/storage_quota_query.hpp"

namespace veltra::accounting {

StorageQuota queryStorageQuota(remote::CommandRunner& commands, std::chrono::milliseconds limit) {
    return storageQuotaFrom(commands.Run(kStorageQuotaCommand, limit));
}

}  // namespace veltra::accounting
