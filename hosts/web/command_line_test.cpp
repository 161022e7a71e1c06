/*
 * Checks parseCommandLine against a fixed set of build settings. The first test shows that options
 * change the fields they name and leave the others alone; the second pairs unusable arguments with
 * the exact message they must give. Each parse starts from a fresh built(), so no case sees the
 * changes of another.
 */
#include "hosts/web/command_line.hpp"

#include <gtest/gtest.h>

namespace veltra::web {
namespace {

// Sets only the update fields; the command timeout and keepalive limits stay at the AppSettings
// defaults, which the tests compare against.
AppSettings built() {
    AppSettings s;
    s.update.manifestURL = "https://updates.example/app/update/stable/latest.json";
    s.update.publicKey = "build-key";
    s.update.currentVersion = "0.9.4";
    s.update.currentVersionCode = 904;
    s.update.packageManaged = false;
    return s;
}

TEST(WebCommandLine, UpdateOptionsReplaceOnlyWhatTheyName) {
    // No arguments at all: both the build's values and the defaults must come through unchanged.
    auto line = parseCommandLine({}, built());
    ASSERT_TRUE(line.ok());
    EXPECT_FALSE(line->scriptedDialogs);
    EXPECT_EQ(line->settings.update.manifestURL, built().update.manifestURL);
    EXPECT_EQ(line->settings.update.publicKey, "build-key");
    EXPECT_EQ(line->settings.update.currentVersionCode, 904);
    EXPECT_FALSE(line->settings.update.packageManaged);
    EXPECT_EQ(line->settings.commandTimeout, AppSettings{}.commandTimeout);
    EXPECT_EQ(line->settings.keepalive.interval, AppSettings{}.keepalive.interval);
    EXPECT_EQ(line->settings.keepalive.silence, AppSettings{}.keepalive.silence);

    // All the options in one line, with flags placed between options that take values, so a value
    // that was not skipped would be read as an option and fail. The version code 903 lies below
    // the build's 904 and is still accepted. Interval 1 and silence 2 keep the silence the longer.
    line =
        parseCommandLine({"--version-code", "903", "--manifest-url", "https://127.0.0.1:4443/m.json",
                          "--scripted-dialogs", "--ca-file", "/tmp/ca.pem", "--update-key", "KEY=", "--package-managed",
                          "--command-timeout", "3", "--keepalive-interval", "1", "--keepalive-silence", "2"},
                         built());
    ASSERT_TRUE(line.ok()) << line.error().message();
    EXPECT_TRUE(line->scriptedDialogs);
    EXPECT_EQ(line->settings.update.manifestURL, "https://127.0.0.1:4443/m.json");
    EXPECT_EQ(line->settings.update.caFile, "/tmp/ca.pem");
    EXPECT_EQ(line->settings.update.publicKey, "KEY=");
    EXPECT_EQ(line->settings.update.currentVersionCode, 903);
    // No option sets the version text, so it stays "0.9.4" although the code is now 903.
    EXPECT_EQ(line->settings.update.currentVersion, "0.9.4");
    EXPECT_TRUE(line->settings.update.packageManaged);
    EXPECT_EQ(line->settings.commandTimeout, std::chrono::seconds(3));
    EXPECT_EQ(line->settings.keepalive.interval, std::chrono::seconds(1));
    EXPECT_EQ(line->settings.keepalive.silence, std::chrono::seconds(2));
}

TEST(WebCommandLine, RefusesWhatItCannotUse) {
    // "9.5" and "1.5" are not whole numbers, while "-1" and "0" are but fall outside the range;
    // both kinds must give the same message. An empty value counts as a missing one. Interval 2
    // with silence 2 pins the boundary: equal limits are refused too.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--insecure"}, "unknown option --insecure"},
        {{"--manifest-url"}, "--manifest-url needs a value"},
        {{"--ca-file", ""}, "--ca-file needs a value"},
        {{"--version-code", "9.5"}, "--version-code needs a whole number that is not negative"},
        {{"--version-code", "-1"}, "--version-code needs a whole number that is not negative"},
        {{"--command-timeout", "0"}, "--command-timeout needs a whole number of seconds above 0"},
        {{"--command-timeout", "1.5"}, "--command-timeout needs a whole number of seconds above 0"},
        {{"--command-timeout"}, "--command-timeout needs a value"},
        {{"--keepalive-interval", "0"}, "--keepalive-interval needs a whole number of seconds above 0"},
        {{"--keepalive-silence", "-3"}, "--keepalive-silence needs a whole number of seconds above 0"},
        // Only the silence shortened: below the product's 5-second interval.
        {{"--keepalive-silence", "3"}, "--keepalive-silence needs more seconds than --keepalive-interval"},
        {{"--keepalive-interval", "2", "--keepalive-silence", "2"},
         "--keepalive-silence needs more seconds than --keepalive-interval"},
    };
    for (const auto& [args, message] : cases) {
        auto line = parseCommandLine(args, built());
        // front() needs at least one argument, which each case above has.
        ASSERT_FALSE(line.ok()) << args.front();
        EXPECT_EQ(line.error().message(), message);
    }
}

}  // namespace
}  // namespace veltra::web
