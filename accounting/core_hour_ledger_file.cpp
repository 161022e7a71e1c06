#include "accounting/core_hour_ledger_file.hpp"

#include <optional>

#include "common/posix_path.hpp"

namespace veltra::accounting {

std::string coreHourLedgerPath(std::string_view home) {
    return posixPath::join(posixPath::join(home, kLedgerDirectory), kLedgerFileName);
}

CoreHourLedger readCoreHourLedger(remote::SFTPClient& client, std::string_view path, std::string_view clusterName) {
    auto info = client.lstat(path);
    if (!info) return unreadableLedger(info.error());
    if (!info->isRegular()) return ledgerNotARegularFile();
    if (info->size > kLedgerMaxBytes) return oversizedLedger();
    auto file = client.openRead(path);
    if (!file) return unopenableLedger(file.error());

    // One byte more than the limit shows a file that grew past it meanwhile.
    std::string content;
    std::optional<Error> readError;
    std::string buffer(remote::kSFTPReadBuffer, '\0');
    while (content.size() <= kLedgerMaxBytes) {
        auto n = (*file)->read(buffer.data(), buffer.size());
        if (!n) {
            readError = n.error();
            break;
        }
        if (*n == 0) break;
        content.append(buffer.data(), *n);
    }
    (void)(*file)->close();
    return parseCoreHourLedger(content, clusterName, readError);
}

}  // namespace veltra::accounting
