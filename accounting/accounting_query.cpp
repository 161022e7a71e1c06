/*
 * Turns a range key into a period, learns which columns this cluster's sacct offers, then runs one
 * sacct command and parses its reply into jobs. The steps depend on one another, so the first that
 * fails returns early with its text in Message and without setting Available.
 */
#include "accounting/accounting_query.hpp"

namespace veltra::accounting {

AccountingResult queryAccounting(remote::CommandRunner& commands, SacctFields& known, std::string_view rangeKey,
                                 std::time_t now, std::chrono::milliseconds limit) {
    AccountingResult result;
    auto range = accountingRange(rangeKey, now);
    if (!range) {
        result.Message = range.error().message();
        return result;
    }
    result.Range = range->key;
    auto fieldSet = known.get(commands, limit);
    if (!fieldSet) {
        result.Message = fieldSet.error().message();
        return result;
    }
    // The same columns build the command and parse its reply, so both calls must get this one
    // list.
    const std::vector<std::string> columns = accountingColumns(*fieldSet);

    auto output = commands.Run(sacctAccountingCommand(range->startText, columns), limit);
    if (!output) {
        result.Message = "集群记账服务暂不可用: " + output.error().message();
        return result;
    }
    result.Jobs = parseAccountingOutput(*output, columns, range->start);
    result.Available = true;
    for (const std::string& c : columns) {
        result.ActualCPUAvailable = result.ActualCPUAvailable || c == "TotalCPU";
        result.MaxRSSAvailable = result.MaxRSSAvailable || c == "MaxRSS";
    }
    // A cluster lacking either column still gives an available result; the message only explains
    // the gaps.
    if (!result.ActualCPUAvailable || !result.MaxRSSAvailable) {
        result.Message = "集群仅提供部分记账字段，缺失数据将显示为“集群未提供”";
    }
    return result;
}

}  // namespace veltra::accounting
