// A scratch directory in the connected user's home for SFTP tests, removed
// again afterwards, and a home-confined SFTP client on the same connection.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/random_id.hpp"
#include "common/shell_quote.hpp"
#include "files/restricted_sftp.hpp"
#include "tests/support/connected_app.hpp"

namespace veltra::testing {

class ScratchDir {
public:
    // `home` is the user's real home; the directory is created below it.
    ScratchDir(ConnectedApp& c, const std::string& home)
        : c_(c), path_(home + "/veltra-sftp-test-" + randomID().substr(0, 8)) {
        EXPECT_EQ(c_.run("mkdir " + quoteShellWord(path_) + " && echo made"), "made");
    }
    ~ScratchDir() { c_.run("chmod -R u+rwx " + quoteShellWord(path_) + "; rm -rf " + quoteShellWord(path_)); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Runs a command line inside the directory.
    std::string run(const std::string& command) { return c_.run("cd " + quoteShellWord(path_) + " && " + command); }

private:
    ConnectedApp& c_;
    std::string path_;
};

inline files::RestrictedSFTP openSFTP(ConnectedApp& c) {
    auto conn = c.appConnection();
    EXPECT_TRUE(conn.ok());
    if (!conn) return {};
    auto sftp = files::openRestrictedSFTP(**conn);
    EXPECT_TRUE(sftp.ok()) << sftp.error().message();
    if (!sftp) return {};
    return std::move(sftp).value();
}

inline std::string messageOf(const Status& s) { return s ? "(succeeded)" : s.error().message(); }
template <typename T>
std::string messageOf(const Result<T>& r) {
    return r ? "(succeeded)" : r.error().message();
}

}  // namespace veltra::testing
