/*
 * Reads the arguments in one pass from left to right and writes each option over the settings
 * passed in, so what is not named keeps its value and a repeated option keeps its last one. The
 * first unusable option ends the parse with an error. The two keepalive limits are compared after
 * the loop, because they may come in either order or one may be left at its default.
 */
#include "hosts/web/command_line.hpp"

#include <chrono>
#include <optional>

#include "common/decimal.hpp"

namespace veltra::web {

Result<CommandLine> parseCommandLine(const std::vector<std::string>& args, AppSettings settings) {
    CommandLine line{false, std::move(settings)};
    update::UpdateSettings& updates = line.settings.update;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--scripted-dialogs") {
            line.scriptedDialogs = true;
            continue;
        }
        if (option == "--package-managed") {
            updates.packageManaged = true;
            continue;
        }
        // Points at the field of a text option; null means that the value is a number and is
        // parsed below.
        std::string* text = nullptr;
        if (option == "--manifest-url") {
            text = &updates.manifestURL;
        } else if (option == "--ca-file") {
            text = &updates.caFile;
        } else if (option == "--update-key") {
            text = &updates.publicKey;
        } else if (option != "--version-code" && option != "--command-timeout" && option != "--keepalive-interval" &&
                   option != "--keepalive-silence") {
            return Error("unknown option " + option);
        }
        // The next argument is the value whatever it looks like: `--ca-file --package-managed`
        // stores "--package-managed" as the file.
        if (i + 1 == args.size() || args[i + 1].empty()) return Error(option + " needs a value");
        const std::string& value = args[++i];
        if (text != nullptr) {
            *text = value;
            continue;
        }
        const std::optional<std::int64_t> number = parseDecimal(value);
        if (option != "--version-code") {
            // Text that does not parse and a number out of range get the same message; 0 is
            // refused here but allowed for --version-code.
            if (!number || *number <= 0) return Error(option + " needs a whole number of seconds above 0");
            const std::chrono::milliseconds seconds = std::chrono::seconds(*number);
            if (option == "--command-timeout") line.settings.commandTimeout = seconds;
            if (option == "--keepalive-interval") line.settings.keepalive.interval = seconds;
            if (option == "--keepalive-silence") line.settings.keepalive.silence = seconds;
            continue;
        }
        if (!number || *number < 0) return Error("--version-code needs a whole number that is not negative");
        updates.currentVersionCode = *number;
    }
    // A silence no longer than the wait before a keepalive would count a
    // connection that is merely idle as lost.
    if (line.settings.keepalive.silence <= line.settings.keepalive.interval) {
        return Error("--keepalive-silence needs more seconds than --keepalive-interval");
    }
    return line;
}

}  // namespace veltra::web
