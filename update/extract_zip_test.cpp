// Unpacking packages, and the refusals of installation that happen before
// anything is started.
#include "update/extract_zip.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/file_contents.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_builder.hpp"
#include "update/install.hpp"

namespace veltra::update {
namespace {

using testing::ZIPEntry;
namespace fs = std::filesystem;

// The result of stat is not tested: for a missing path st stays zero and so does the answer, which
// no expectation here accepts.
mode_t permissionsOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Gives each test its own temporary directory. archive() numbers its files, so a loop does not
// overwrite an earlier ZIP, while out() is one fixed path that does not exist until an extraction
// makes it and that later extractions of the same test reuse.
class Extraction : public ::testing::Test {
protected:
    std::string archive(const std::vector<ZIPEntry>& entries) {
        const std::string path = (dir_.path() / ("a" + std::to_string(++count_) + ".zip")).string();
        testing::writeZIP(path, entries);
        return path;
    }
    std::string out() const { return (dir_.path() / "out").string(); }

    testing::TempDir dir_;
    int count_ = 0;
};

TEST_F(Extraction, UnpacksFilesInOrderWithTheirPermissions) {
    ZIPEntry noBits = ZIPEntry::file("bin\\veltra", "#!/bin/sh\n");
    // Mode 0 means that no permissions are recorded, and the name has a backslash: the file must
    // come out as bin/veltra with 0644.
    noBits.mode = 0;
    ZIPEntry dosReadOnly = ZIPEntry::file("dos.txt", "d");
    // System 0 is MS-DOS, where attribute 0x01 means read-only, so 0444 is expected.
    dosReadOnly.opsys = 0;
    dosReadOnly.dosAttributes = 0x01;
    const std::string zip = archive({
        ZIPEntry::file("readme.txt", "notes"),
        ZIPEntry::directory("lib/"),
        noBits,
        ZIPEntry::file("lib/tool", "t", 0755),
        dosReadOnly,
        ZIPEntry::file("./docs//guide.md", "g"),
        ZIPEntry::symlink("__MACOSX/link", "/etc/passwd"),
        ZIPEntry::symlink("lib/._tool", "/etc/passwd"),
        ZIPEntry::file("__MACOSX/._readme.txt", "x"),
    });
    // Created files get their mode through the umask, so it is fixed for the exact values below.
    // It is put back before ASSERT_TRUE, which may leave the test early.
    const mode_t saved = ::umask(022);
    Result<std::vector<std::string>> files = extractUpdateZIP(zip, out());
    ::umask(saved);
    ASSERT_TRUE(files) << files.error().message();
    // The archive's order, without lib/, because directories are created but not listed. The links
    // under skipped names must not refuse the archive either.
    const std::vector<std::string> expected = {out() + "/readme.txt", out() + "/bin/veltra", out() + "/lib/tool",
                                               out() + "/dos.txt", out() + "/docs/guide.md"};
    EXPECT_EQ(*files, expected);
    EXPECT_EQ(permissionsOf(out()), 0700u);
    EXPECT_EQ(permissionsOf(out() + "/bin/veltra"), 0644u);
    EXPECT_EQ(permissionsOf(out() + "/lib/tool"), 0755u);
    EXPECT_EQ(permissionsOf(out() + "/dos.txt"), 0444u);
    EXPECT_EQ(testing::fileContents(out() + "/bin/veltra"), "#!/bin/sh\n");
    EXPECT_FALSE(fs::exists(out() + "/__MACOSX"));
    EXPECT_FALSE(fs::exists(out() + "/lib/._tool"));
}

TEST_F(Extraction, DeclaredSizesMayReachTwoGiBExactly) {
    ZIPEntry big = ZIPEntry::directory("big/");
    // 2147483642 bytes declared by the directory and 6 by the file reach the limit exactly. A
    // directory's size is counted but its data are not read, so no such amount reaches the disk.
    big.declaredSize = static_cast<std::uint32_t>(kMaxUnpackedSize - 6);
    EXPECT_TRUE(extractUpdateZIP(archive({big, ZIPEntry::file("veltra", "012345")}), out()));
}

// Data that do not end exactly at the declared size, or whose CRC differs,
// are refused; none of them may pass as a shorter or longer file.
TEST_F(Extraction, RefusesArchivesWhoseDataBetrayTheirHeaders) {
    const std::string entryFailed = "读取压缩包条目 veltra 失败: ";
    const std::string inconsistent = "打开更新压缩包失败: 压缩包结构不一致";
    ZIPEntry badCRC = ZIPEntry::file("veltra", "payload");
    // Opening succeeds with this; the error comes from the read that finds the end of the data.
    badCRC.crc = 12345;
    ZIPEntry shortData = ZIPEntry::file("veltra", "payload");
    shortData.declaredSize = 100;
    // Stored data longer than the size they unpack to.
    ZIPEntry longData = ZIPEntry::file("veltra", "payload-and-more");
    // 16 bytes are stored. Reading asks for 7 + 1, and the extra byte gives the entry away.
    longData.declaredSize = 7;
    // The local header declares the whole data; the central directory only
    // their first bytes, with those bytes' CRC.
    ZIPEntry longerThanCentral = ZIPEntry::file("veltra", "payload-and-more");
    longerThanCentral.centralSize = 7;
    // With a matching CRC, reading the 7 bytes would raise no complaint; the consistency check at
    // opening has to notice the difference.
    longerThanCentral.centralCRC = testing::crc32Of("payload");
    // The central directory declares the whole data; the local header less.
    ZIPEntry shorterLocal = ZIPEntry::file("veltra", "payload");
    shorterLocal.declaredSize = 3;
    shorterLocal.centralSize = 7;
    const struct {
        ZIPEntry entry;
        std::string message;
        // True when just the start of the message is compared, leaving open which reason follows
        // it.
        bool prefix;
    } cases[] = {
        {badCRC, entryFailed + "CRC 校验失败", false},
        {shortData, entryFailed, true},
        {longData, entryFailed + "数据超过声明的大小", false},
        {longerThanCentral, inconsistent, false},
        {shorterLocal, inconsistent, false},
    };
    // A sound entry follows the bad one in each archive: it must not turn the result into a
    // success.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Result<std::vector<std::string>> files =
            extractUpdateZIP(archive({cases[i].entry, ZIPEntry::file("other", "x")}), out());
        ASSERT_FALSE(files) << "case " << i << ": unpacked " << (files ? files->size() : 0) << " files";
        if (cases[i].prefix) {
            EXPECT_TRUE(files.error().message().starts_with(cases[i].message)) << files.error().message();
        } else {
            EXPECT_EQ(files.error().message(), cases[i].message) << "case " << i;
        }
    }
    const std::string notZip = (dir_.path() / "not.zip").string();
    std::ofstream(notZip) << "plain text";
    Result<std::vector<std::string>> files = extractUpdateZIP(notZip, out());
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().message(), "打开更新压缩包失败: 文件不是 ZIP 压缩包");
}

// Installation refuses these packages before it starts anything, and leaves
// no staging directory behind.
TEST_F(Extraction, HostilePackagesAreRefusedAndTheStagingRootRemoved) {
    const std::string unsafe = "更新压缩包包含不安全路径";
    const ZIPEntry veltra = ZIPEntry::file("veltra", "#!/bin/sh\n", 0755);
    ZIPEntry big = ZIPEntry::directory("big/");
    // 2147483639 plus the 10 bytes of the file beside it is one over the limit.
    big.declaredSize = static_cast<std::uint32_t>(kMaxUnpackedSize - 9);
    ZIPEntry truncated = ZIPEntry::file("veltra", "#!/bin/sh\nexit 0\n", 0755);
    truncated.centralSize = 10;
    // The central directory shows a complete 10-byte script out of 17 bytes, with a fitting CRC,
    // so its disagreement with the local header is the one sign of the cut.
    truncated.centralCRC = testing::crc32Of("#!/bin/sh\n");
    // Where the veltra entry comes first, a valid file is already unpacked when the bad entry is
    // met, so the cleanup has something to remove. The archive with veltra.exe has nothing that
    // extraction refuses; it fails for want of the executable.
    const struct {
        std::vector<ZIPEntry> entries;
        std::string message;
    } cases[] = {
        {{ZIPEntry::file("../veltra", "x")}, unsafe},
        {{veltra, ZIPEntry::file("docs/../../veltra", "x")}, unsafe},
        {{ZIPEntry::file("..\\veltra", "x")}, unsafe},
        {{ZIPEntry::file("a\\..\\..\\veltra", "x")}, unsafe},
        {{ZIPEntry::file("/tmp/veltra", "x")}, unsafe},
        {{ZIPEntry::file("\\tmp\\veltra", "x")}, unsafe},
        {{ZIPEntry::file("C:/veltra", "x")}, unsafe},
        {{ZIPEntry::file("c:veltra", "x")}, unsafe},
        {{ZIPEntry::file("\\\\server\\share\\veltra", "x")}, unsafe},
        {{ZIPEntry::file("", "x")}, unsafe},
        {{ZIPEntry::directory("./")}, unsafe},
        {{ZIPEntry::file("..", "x")}, unsafe},
        {{veltra, ZIPEntry::symlink("lib/libx.so", "/usr/lib/libx.so")}, "更新压缩包不允许包含符号链接"},
        {{big, ZIPEntry::file("veltra", "0123456789")}, "更新解压后的文件大小超过限制"},
        {{ZIPEntry::directory("__MACOSX/"), ZIPEntry::file("__MACOSX/veltra", "x"), ZIPEntry::file("._veltra", "x"),
          ZIPEntry::directory("empty/")},
         "更新压缩包中没有可安装文件"},
        {{ZIPEntry::file("readme.txt", "x"), ZIPEntry::file("veltra.exe", "x")},
         "Linux 更新包中未找到 veltra 可执行文件"},
        {{truncated}, "打开更新压缩包失败: 压缩包结构不一致"},
    };
    const std::string cache = (dir_.path() / "cache").string();
    const std::string program = (dir_.path() / "program").string();
    fs::create_directories(cache);
    fs::create_directories(program);
    std::ofstream(program + "/veltra") << "old";
    UpdateSettings settings;
    settings.cacheDirectory = cache;
    settings.executablePath = program + "/veltra";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string zip = archive(cases[i].entries);
        const Status s = prepareAndLaunchUpdate(settings, downloadedUpdate{{}, zip});
        ASSERT_FALSE(s) << "case " << i;
        EXPECT_EQ(s.error().message(), cases[i].message) << "case " << i;
        // Checked in each round, so that a leftover staging directory is charged to the case that
        // made it.
        EXPECT_TRUE(fs::is_empty(cache)) << "case " << i;
    }
    // Compares names only: nothing may have been added beside the old program, and it must still
    // be there.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(program), {}), std::vector<fs::path>{program + "/veltra"});
}

}  // namespace
}  // namespace veltra::update
