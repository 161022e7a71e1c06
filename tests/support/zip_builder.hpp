// Writes ZIP archives byte by byte (stored entries), so that tests can make
// exactly the hostile archives they need: any name, any attributes, and
// declared sizes or checksums that do not match the data.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace veltra::testing {

inline std::uint32_t crc32Of(const std::string& data) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : data) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

struct ZIPEntry {
    std::string name;
    std::string data;
    std::uint32_t mode = S_IFREG | 0644;  // Unix mode; 0 with opsys 3 means "no bits recorded"
    std::uint8_t opsys = 3;               // 3 Unix, 0 MS-DOS
    std::uint32_t dosAttributes = 0;      // used when opsys is not Unix
    std::optional<std::uint32_t> declaredSize;
    std::optional<std::uint32_t> crc;
    // What the central directory declares instead, when it differs from the
    // local header: both sizes, and the CRC.
    std::optional<std::uint32_t> centralSize;
    std::optional<std::uint32_t> centralCRC;

    static ZIPEntry make(std::string name, std::string data, std::uint32_t mode) {
        ZIPEntry e;
        e.name = std::move(name);
        e.data = std::move(data);
        e.mode = mode;
        return e;
    }
    static ZIPEntry file(std::string name, std::string data, std::uint32_t permissions = 0644) {
        return make(std::move(name), std::move(data), S_IFREG | permissions);
    }
    static ZIPEntry directory(std::string name) { return make(std::move(name), "", S_IFDIR | 0755); }
    static ZIPEntry symlink(std::string name, std::string target) {
        return make(std::move(name), std::move(target), S_IFLNK | 0777);
    }
};

inline void writeZIP(const std::string& path, const std::vector<ZIPEntry>& entries) {
    std::string out, central;
    const auto u16 = [](std::string& s, std::uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    const auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    for (const ZIPEntry& e : entries) {
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = e.crc.value_or(crc32Of(e.data));
        const auto stored = static_cast<std::uint32_t>(e.data.size());
        const std::uint32_t size = e.declaredSize.value_or(stored);
        const auto common = [&](std::string& s, bool inCentral) {
            u16(s, 20);    // version needed
            u16(s, 0);     // flags
            u16(s, 0);     // stored
            u16(s, 0);     // time
            u16(s, 0x21);  // date: 1980-01-01
            u32(s, inCentral ? e.centralCRC.value_or(crc) : crc);
            u32(s, inCentral ? e.centralSize.value_or(stored) : stored);
            u32(s, inCentral ? e.centralSize.value_or(size) : size);
            u16(s, static_cast<std::uint32_t>(e.name.size()));
            u16(s, 0);  // extra field
        };
        u32(out, 0x04034b50);
        common(out, false);
        out += e.name + e.data;

        u32(central, 0x02014b50);
        u16(central, static_cast<std::uint32_t>(e.opsys) << 8 | 20);
        common(central, true);
        u16(central, 0);  // comment
        u16(central, 0);  // disk
        u16(central, 0);  // internal attributes
        u32(central, e.opsys == 3 ? e.mode << 16 : e.dosAttributes);
        u32(central, offset);
        central += e.name;
    }
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<std::uint32_t>(entries.size()));
    u16(out, static_cast<std::uint32_t>(entries.size()));
    u32(out, static_cast<std::uint32_t>(central.size()));
    u32(out, centralOffset);
    u16(out, 0);
    std::ofstream(path, std::ios::binary) << out;
}

}  // namespace veltra::testing
