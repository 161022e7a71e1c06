// The client's libssh2 (third_party, linked in statically) stays its own.
// Debian's libcurl, linked in too, loads Debian's libssh2.so.1; were the
// static copy's names exported, the dynamic linker would bind libcurl's
// libssh2 calls to it, mixing two versions of the library in one process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libssh2.h>

namespace {

TEST(LinkedLibssh2, TheClientsCopyIsNotExportedToOtherLibraries) {
    EXPECT_STREQ(libssh2_version(0), LIBSSH2_VERSION);
    for (const auto& [name, ours] : {std::pair{"libssh2_version", reinterpret_cast<void*>(&libssh2_version)},
                                     {"libssh2_session_init_ex", reinterpret_cast<void*>(&libssh2_session_init_ex)},
                                     {"libssh2_init", reinterpret_cast<void*>(&libssh2_init)}}) {
        EXPECT_NE(::dlsym(RTLD_DEFAULT, name), ours) << name;
    }
}

}  // namespace
