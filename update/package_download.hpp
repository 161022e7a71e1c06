// Downloading an update package into the cache: one pass that writes and
// hashes, every size rule, and a flush before the package takes its name.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "common/result.hpp"
#include "update/settings.hpp"
#include "update/update_records.hpp"

namespace veltra::update {

// Receives the "downloading" progress: at the first piece, then at most once
// per progress interval, and at the end of the data.
using ProgressSink = std::function<void(const UpdateProgress&)>;

// Downloads the package of `result` and gives the path of the verified file
// in the cache. A cancelled download fails with the kind Cancelled; the
// temporary file never outlives the call.
Result<std::string> downloadPackage(const UpdateSettings& settings, const UpdateCheckResult& result,
                                    std::stop_token stop, const ProgressSink& progress);

}  // namespace veltra::update
