// Unpacking an update package into a private staging directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace veltra::update {

// The most that the entries of a package may declare, unpacked, in bytes.
inline constexpr std::uint64_t kMaxUnpackedSize = 2'147'483'648;

// An entry's name with "\\" as "/", cleaned; none when it is absolute,
// carries a drive or share prefix, names the destination itself or leads
// out of it.
std::optional<std::string> safeZIPEntryName(std::string name);
// True for a cleaned name under "__MACOSX" or of a "._" file.
bool skippedZIPEntry(const std::string& cleaned);

// Extracts every entry of the archive under `destination` (created with mode
// 0700) and gives the regular files written, in the archive's order. Names
// use "/" or "\" as separators; the whole archive is refused for a name that
// is absolute, carries a drive or share prefix or leads out through "..",
// and for a symbolic link. Entries under "__MACOSX" and "._" files are
// skipped. Files keep their archived permission bits (0644 when there are none).
Result<std::vector<std::string>> extractUpdateZIP(const std::string& archive, const std::string& destination);

}  // namespace veltra::update
