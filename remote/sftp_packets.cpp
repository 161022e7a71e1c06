/*
 * Builds SFTP requests as byte strings and takes reply bodies apart. A request is assembled as a
 * body, type byte first, and framed last, because its length is known only then. For replies,
 * packetLength judges the four length bytes, and the other parsers take the body after them and
 * consume it from the front with a Reader. A body of the wrong type, for another request id or cut
 * short within the fields read gives nullopt, not a partial result. No state is kept between
 * calls.
 */
#include "remote/sftp_packets.hpp"

namespace veltra::remote::sftpPackets {
namespace {

// Most significant byte first: 258 goes out as 00 00 01 02. `shift` must be signed, or the loop
// would never see it drop below zero.
void putU32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFFU));
}

void putString(std::string& out, std::string_view text) {
    putU32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// Prefixes a packet's body with its length.
std::string framed(const std::string& body) {
    // The prefix does not count its own four bytes: the 5-byte INIT body gives 00 00 00 05 and a
    // packet of 9 bytes.
    std::string out;
    putU32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

// Reads fields from the front of a body; every read fails once past its end.
class Reader {
public:
    explicit Reader(std::string_view data) : rest_(data) {}

    std::optional<std::uint32_t> u32() {
        if (rest_.size() < 4) return std::nullopt;
        std::uint32_t value = 0;
        // Each byte goes through unsigned char because plain char may be signed: 0xC8 would turn
        // negative and set all the higher bits of the value.
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(rest_[static_cast<std::size_t>(i)]);
        rest_.remove_prefix(4);
        return value;
    }
    std::optional<std::uint64_t> u64() {
        auto high = u32();
        auto low = u32();
        if (!high || !low) return std::nullopt;
        return (static_cast<std::uint64_t>(*high) << 32) | *low;
    }
    std::optional<unsigned char> byte() {
        if (rest_.empty()) return std::nullopt;
        const auto value = static_cast<unsigned char>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }
    std::optional<std::string_view> string() {
        const auto length = u32();
        // The claimed length is checked first, since substr would quietly return less. The result
        // is a view into the body, so callers copy what must outlive it.
        if (!length || rest_.size() < *length) return std::nullopt;
        std::string_view value = rest_.substr(0, *length);
        rest_.remove_prefix(*length);
        return value;
    }
    bool atEnd() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

}  // namespace

std::string init() {
    std::string body(1, static_cast<char>(kInit));
    putU32(body, 3);
    return framed(body);
}

std::string extended(std::uint32_t id, std::string_view name, const std::vector<std::string_view>& arguments) {
    std::string body(1, static_cast<char>(kExtended));
    putU32(body, id);
    putString(body, name);
    for (std::string_view argument : arguments) putString(body, argument);
    return framed(body);
}

std::string withString(unsigned char type, std::uint32_t id, std::string_view text) {
    std::string body(1, static_cast<char>(type));
    putU32(body, id);
    putString(body, text);
    return framed(body);
}

std::optional<std::string> handle(std::string_view body, std::uint32_t id) {
    Reader r(body);
    // An empty optional equals no value, so a body too short for its type or id fails these same
    // comparisons.
    if (r.byte() != kHandle || r.u32() != id) return std::nullopt;
    auto value = r.string();
    if (!value) return std::nullopt;
    return std::string(*value);
}

namespace {

// The attributes that follow a name (SFTP version 3), the ones the client
// keeps filled in; false when they are cut short.
bool readAttributes(Reader& r, NameEntry& entry) {
    constexpr std::uint32_t kSize = 0x1, kOwners = 0x2, kPermissions = 0x4, kTimes = 0x8, kExtendedPairs = 0x80000000;
    auto flags = r.u32();
    if (!flags) return false;
    // The fields follow in the order of these tests, each present only if its flag is set. One
    // that is not kept must still be read, or the next would start at the wrong byte.
    if ((*flags & kSize) != 0) {
        auto size = r.u64();
        if (!size) return false;
        entry.size = *size;
    }
    if ((*flags & kOwners) != 0 && (!r.u32() || !r.u32())) return false;
    if ((*flags & kPermissions) != 0) {
        auto permissions = r.u32();
        if (!permissions) return false;
        entry.permissions = *permissions;
    }
    if ((*flags & kTimes) != 0) {
        auto accessed = r.u32();
        auto modified = r.u32();
        if (!accessed || !modified) return false;
        entry.modifiedAt = *modified;
    }
    if ((*flags & kExtendedPairs) != 0) {
        auto count = r.u32();
        if (!count) return false;
        // The pairs are skipped one by one, as their lengths are known only from reading them; the
        // next entry starts right after the last.
        for (std::uint32_t i = 0; i < *count; ++i) {
            if (!r.string() || !r.string()) return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::vector<NameEntry>> names(std::string_view body, std::uint32_t id) {
    Reader r(body);
    if (r.byte() != kName || r.u32() != id) return std::nullopt;
    auto count = r.u32();
    if (!count) return std::nullopt;
    std::vector<NameEntry> entries;
    // Nothing is reserved for the server's count: one larger than the body holds just ends at the
    // first read that fails. The second string, the long name, is read only to get past it.
    for (std::uint32_t i = 0; i < *count; ++i) {
        NameEntry entry;
        auto name = r.string();
        if (!name || !r.string() || !readAttributes(r, entry)) return std::nullopt;
        entry.name = std::string(*name);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::uint32_t> packetLength(std::string_view fourBytes) {
    Reader r(fourBytes);
    auto length = r.u32();
    // Zero is refused because a body has at least its type byte. The limit itself passes: 262144
    // is taken, 262145 is not.
    if (!length || *length == 0 || *length > kMaxPacket) return std::nullopt;
    return length;
}

std::optional<std::vector<std::string>> versionExtensions(std::string_view body) {
    Reader r(body);
    if (r.byte() != kVersion || !r.u32()) return std::nullopt;
    std::vector<std::string> names;
    // No count precedes the extensions, so name and data pairs are read until the body is used up.
    while (!r.atEnd()) {
        auto name = r.string();
        auto data = r.string();
        if (!name || !data) return std::nullopt;
        names.emplace_back(*name);
    }
    return names;
}

std::optional<std::uint32_t> statusCode(std::string_view body, std::uint32_t id) {
    Reader r(body);
    if (r.byte() != kStatus || r.u32() != id) return std::nullopt;
    return r.u32();
}

}  // namespace veltra::remote::sftpPackets
