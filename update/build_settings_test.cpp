// Whether the running client came from the Debian package: the package puts
// its marker under share/ beside the bin/ that holds the executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.hpp"
#include "update/settings.hpp"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;

TEST(PackageMarker, IsFoundWhereThePackageInstallsItBesideTheExecutable) {
    testing::TempDir dir;
    const fs::path prefix = dir.path() / "usr";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/veltra/help");
    const std::string executable = (prefix / "bin/veltra").string();
    std::ofstream(executable) << "client";
    EXPECT_FALSE(installedByPackageManager(executable));

    std::ofstream(prefix / "share/veltra/package-manager") << "apt\n";
    EXPECT_TRUE(installedByPackageManager(executable));
    // Not for a client elsewhere, say a copy in the home directory.
    fs::create_directories(dir.path() / "home/bin");
    EXPECT_FALSE(installedByPackageManager((dir.path() / "home/bin/veltra").string()));
}

}  // namespace
}  // namespace veltra::update
