/*
 * Covers the checks that need no SFTP client: which bytes count as editable text, and which saves
 * are accepted, with what version or message.
 */
#include "files/remote_text_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::files {
namespace {

TEST(RemoteTextFile, TextIsWellFormedUTF8WithoutNUL) {
    // The explicit length 3 keeps the bytes from the NUL on; built from the bare literal, the
    // string would be just "a" and pass as text.
    const std::vector<std::pair<std::string, bool>> cases{
        {"", true},
        {"#!/bin/bash\r\necho 你好 🙂\n", true},
        {"\xEF\xBB\xBFwith a byte-order mark", true},
        {std::string("a\0b", 3), false},
        {"caf\xE9", false},           // Latin-1
        {"cut \xE4\xBD", false},      // a sequence cut at the end
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(isEditableText(bytes), text) << bytes;
}

TEST(RemoteTextFile, ASaveIsCheckedBeforeAnythingRemote) {
    // Exactly the limit is accepted; the first refused case below is one byte longer.
    auto atLimit = checkTextFileSave(std::string(kMaxEditableBytes, 'a'), "2020-01-02T03:04:05Z");
    ASSERT_TRUE(atLimit.ok());
    EXPECT_EQ(atLimit->ExpectedModifiedAt, 1577934245);
    // The same instant in another zone, and a fraction of a second, name the same version.
    for (const char* same : {"2020-01-02T11:04:05+08:00", "2020-01-02T03:04:05.9Z"}) {
        // 11:04:05 at +08:00 is 03:04:05 UTC, and .9 is floored away, not rounded up to the next
        // second.
        auto save = checkTextFileSave("x", same);
        ASSERT_TRUE(save.ok()) << same;
        EXPECT_EQ(save->ExpectedModifiedAt, 1577934245) << same;
    }
    // Each case breaks a single rule, so its message shows which check refused it. The last time
    // lacks both the "T" and the zone.
    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> refused{
        {{std::string(kMaxEditableBytes + 1, 'a'), "2020-01-02T03:04:05Z"}, "内容超过 5 MiB，无法保存"},
        {{"caf\xE9", "2020-01-02T03:04:05Z"}, "内容不是 UTF-8 文本，无法保存"},
        {{"x", ""}, "文件的修改时间无效，请重新打开后再保存"},
        {{"x", "2020-01-02 03:04:05"}, "文件的修改时间无效，请重新打开后再保存"},
    };
    for (const auto& [save, message] : refused) {
        auto checked = checkTextFileSave(save.first, save.second);
        // Stops the test here, because the next line reads an error that only a refused save has.
        ASSERT_FALSE(checked.ok()) << message;
        EXPECT_EQ(checked.error().message(), message);
    }
}

}  // namespace
}  // namespace veltra::files
