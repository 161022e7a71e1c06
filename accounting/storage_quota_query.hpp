// The storage quota as the cluster's `lfs quota` reports it.
#pragma once

#include <chrono>

#include "accounting/storage_quota.hpp"
#include "remote/command_runner.hpp"

namespace veltra::accounting {

// Never an error: a failing command or an unreadable table gives an
// unavailable quota that says why.
StorageQuota queryStorageQuota(remote::CommandRunner& commands, std::chrono::milliseconds limit);

}  // namespace veltra::accounting
