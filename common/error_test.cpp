/*
 * Checks how errors chain: the message grows by a prefix at each wrapping, while the kind and the
 * original error stay reachable through the wrappers.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace veltra {
namespace {

TEST(Error, WrappingKeepsTheExactMessageTheCauseAndItsKind) {
    const Error cause("no such file", ErrorKind::NotFound);
    // Two wrappings give a chain of three errors, so the original sits two cause() steps down.
    const Error outer = Error::wrap("提交作业失败: ", Error::wrap("打开脚本失败: ", cause));

    EXPECT_EQ(outer.message(), "提交作业失败: 打开脚本失败: no such file");
    EXPECT_EQ(outer.kind(), ErrorKind::NotFound);
    EXPECT_TRUE(outer.is(ErrorKind::NotFound));
    EXPECT_FALSE(outer.is(ErrorKind::Timeout));
    ASSERT_NE(outer.cause(), nullptr);
    ASSERT_NE(outer.cause()->cause(), nullptr);
    EXPECT_EQ(outer.cause()->cause()->message(), "no such file");
}

TEST(Error, IsFindsAKindAnywhereInTheChain) {
    Error inner("unknown SSH host key", ErrorKind::UnknownHostKey);
    Error middle = Error::wrap("ssh: handshake failed: ", inner);
    // A wrapper may take a kind of its own; the wrapped kind is still found.
    Error outer("SSH 连接失败: " + middle.message(), ErrorKind::Generic);
    // `outer` was constructed from the message text alone and has no cause, so the search ends at
    // its own Generic kind.
    EXPECT_FALSE(outer.is(ErrorKind::UnknownHostKey));
    EXPECT_TRUE(Error::wrap("x: ", middle).is(ErrorKind::UnknownHostKey));
}

}  // namespace
}  // namespace veltra
