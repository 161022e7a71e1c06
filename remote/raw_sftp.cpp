/*
 * Speaks SFTP packet by packet over a Session, with sftpPackets building the requests and taking
 * the replies apart. startRawSFTP() has to come first on a channel; listDirectory() then opens,
 * reads and closes one directory on it. Each request has an id, and its reply is checked against
 * that id. The caller's deadline is handed on to every read and write.
 */
#include "remote/raw_sftp.hpp"

#include <deque>

#include "remote/sftp_packets.hpp"

namespace veltra::remote {
namespace {

Error invalidReply() { return Error("SFTP 服务器的应答无效"); }

// Reads exactly `size` bytes of a channel's standard output.
Result<std::string> readExactly(Session& channel, std::size_t size, const Deadline& deadline) {
    std::string out(size, '\0');
    std::size_t got = 0;
    // A read may bring less than was asked for: 4 bytes arriving as 1 and 3 take two rounds. A
    // read of 0 is the end of the output, an error here because the packet is still incomplete;
    // without that check the loop would not end.
    while (got < size) {
        auto n = channel.read(Stream::Stdout, out.data() + got, size - got, deadline);
        if (!n) return n.error();
        if (*n == 0) return Error("SFTP 服务器提前关闭了通道");
        got += *n;
    }
    return out;
}

// A failure status of the server's, or an invalid reply.
Error failureOf(std::string_view reply, std::uint32_t id) {
    const auto code = sftpPackets::statusCode(reply, id);
    return code ? sftpStatusError(*code) : invalidReply();
}

}  // namespace

Result<std::string> readSFTPPacket(Session& channel, const Deadline& deadline) {
    // The length is read alone because the body's size is not known before it; exactly that much
    // follows, so the next call starts at the next packet.
    auto head = readExactly(channel, 4, deadline);
    if (!head) return head.error();
    const auto length = sftpPackets::packetLength(*head);
    if (!length) return invalidReply();
    return readExactly(channel, *length, deadline);
}

Result<std::vector<std::string>> startRawSFTP(Session& channel, const Deadline& deadline) {
    if (Status started = channel.startSubsystem("sftp", deadline); !started) return started.error();
    if (Status sent = channel.write(sftpPackets::init(), deadline); !sent) return sent.error();
    auto version = readSFTPPacket(channel, deadline);
    if (!version) return version.error();
    auto extensions = sftpPackets::versionExtensions(*version);
    if (!extensions) return invalidReply();
    return std::move(*extensions);
}

Result<std::vector<SFTPEntry>> listDirectory(Session& channel, std::string_view path, const Deadline& deadline) {
    // Ids can start at 1 for each listing, as a listing that succeeds has read the answer to every
    // request it sent.
    std::uint32_t nextID = 1;
    const std::uint32_t openID = nextID++;
    if (Status sent = channel.write(sftpPackets::withString(sftpPackets::kOpenDir, openID, path), deadline); !sent) {
        return sent.error();
    }
    auto opened = readSFTPPacket(channel, deadline);
    if (!opened) return opened.error();
    const auto handle = sftpPackets::handle(*opened, openID);
    if (!handle) return failureOf(*opened, openID);

    // The server answers in order; more requests go out until one meets the end.
    std::vector<SFTPEntry> entries;
    std::deque<std::uint32_t> waiting;
    bool ended = false;
    // Fills the gap up to the limit in one write: the first call sends 16 requests with ids 2 to
    // 17, and each batch of names then makes room for one more.
    auto ask = [&]() -> Status {
        std::string requests;
        while (!ended && waiting.size() < kReadDirsInFlight) {
            waiting.push_back(nextID);
            requests += sftpPackets::withString(sftpPackets::kReadDir, nextID++, *handle);
        }
        if (requests.empty()) return {};
        return channel.write(std::move(requests), deadline);
    };
    while (!waiting.empty() || !ended) {
        if (Status sent = ask(); !sent) return sent.error();
        auto reply = readSFTPPacket(channel, deadline);
        if (!reply) return reply.error();
        // Not empty here: ask() adds requests until the end is met, and after that the loop runs
        // only while ids are waiting.
        const std::uint32_t id = waiting.front();
        waiting.pop_front();
        if (auto batch = sftpPackets::names(*reply, id)) {
            for (sftpPackets::NameEntry& e : *batch) {
                if (e.name == "." || e.name == "..") continue;
                SFTPAttributes attributes{e.size, e.permissions, e.modifiedAt};
                entries.push_back(SFTPEntry{std::move(e.name), attributes});
            }
        } else if (sftpPackets::statusCode(*reply, id) == sftpPackets::kStatusEOF) {
            // Up to 15 later requests are still unanswered. The loop reads those replies too, or
            // the first of them would be taken for the answer to CLOSE.
            ended = true;
        } else {
            return failureOf(*reply, id);
        }
    }
    const std::uint32_t closeID = nextID++;
    if (Status sent = channel.write(sftpPackets::withString(sftpPackets::kClose, closeID, *handle), deadline); !sent) {
        return sent.error();
    }
    auto closed = readSFTPPacket(channel, deadline);
    if (!closed) return closed.error();
    // A reply that is no status for this id also differs from 0, and failureOf() then calls it
    // invalid.
    if (sftpPackets::statusCode(*closed, closeID) != 0U) return failureOf(*closed, closeID);
    return entries;
}

}  // namespace veltra::remote
