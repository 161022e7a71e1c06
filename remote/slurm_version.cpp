/*
 * Takes the version numbers out of Slurm's reply with a shared pattern and refuses anything below
 * 19.05; the patch number plays no part in that decision.
 */
#include "remote/slurm_version.hpp"

#include <cstdio>
#include <string>

#include "common/patterns.hpp"
#include "common/utf8.hpp"

namespace veltra::remote {
namespace {

int decimal(const std::string& digits) {
    int value = 0;
    for (const char c : digits) {
        // Tested before multiplying: from 100,000,000 the next digit gives at most 1,000,000,009,
        // which still fits an int.
        if (value > 100'000'000) break;  // far beyond any version; keep it finite
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

Result<SlurmVersion> parseSlurmVersion(std::string_view text) {
    std::string major;
    std::string minor;
    std::string patch;
    if (!RE2::PartialMatch(text, patterns::slurmVersion(), &major, &minor, &patch)) {
        return Error("无法识别 Slurm 版本: " + utf8::trimSpace(text));
    }
    return SlurmVersion{decimal(major), decimal(minor), patch.empty() ? 0 : decimal(patch)};
}

Status checkMinimumSlurm(const SlurmVersion& v) {
    if (v.major > 19 || (v.major == 19 && v.minor >= 5)) return {};
    char text[160];
    // %02d restores Slurm's two-digit minor: {18, 8, 9} prints as 18.08.9.
    std::snprintf(text, sizeof text, "当前 Slurm %d.%02d.%d 低于客户端支持的最低版本 19.05", v.major, v.minor, v.patch);
    return Error(text);
}

}  // namespace veltra::remote
