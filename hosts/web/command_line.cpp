#include "hosts/web/command_line.hpp"

#include "common/decimal.hpp"

namespace veltra::web {

Result<CommandLine> parseCommandLine(const std::vector<std::string>& args, update::UpdateSettings update) {
    CommandLine line{false, std::move(update)};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--scripted-dialogs") {
            line.scriptedDialogs = true;
            continue;
        }
        std::string* text = nullptr;
        if (option == "--manifest-url") {
            text = &line.update.manifestURL;
        } else if (option == "--ca-file") {
            text = &line.update.caFile;
        } else if (option == "--update-key") {
            text = &line.update.publicKey;
        } else if (option != "--version-code") {
            return Error("unknown option " + option);
        }
        if (i + 1 == args.size() || args[i + 1].empty()) return Error(option + " needs a value");
        const std::string& value = args[++i];
        if (text != nullptr) {
            *text = value;
            continue;
        }
        const std::optional<std::int64_t> code = parseDecimal(value);
        if (!code || *code < 0) return Error("--version-code needs a whole number that is not negative");
        line.update.currentVersionCode = *code;
    }
    return line;
}

}  // namespace veltra::web
