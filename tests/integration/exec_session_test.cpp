// An exec session with separate standard input, output and error and the
// exit status, as an SCP upload uses it, against the test cluster.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/shell_quote.hpp"
#include "remote/session.hpp"
#include "tests/support/dialed_connection.hpp"

namespace veltra::remote {
namespace {

using namespace std::chrono_literals;

// Runs remote commands through a session whose input, output, error and exit status are handled
// apart. A test starts a command, writes its input, sends the end of input, reads the streams to
// their end and then waits for the exit status. The SCP test adds the protocol's turns, in which
// the sink must acknowledge each step before the next one is sent. Read errors are put between
// angle brackets into the returned text, so a failed comparison shows them.
std::string outputOf(const Result<std::string>& r) { return r ? *r : "<" + r.error().message() + ">"; }

class ExecSessions : public ::testing::Test {
protected:
    void SetUp() override {
        VELTRA_REQUIRE_CLUSTER();
        conn = testing::dialTestUser();
        ASSERT_NE(conn, nullptr);
    }

    // The caller owns the session and has to check for nullptr, which means that none could be
    // opened. A failed exec is only recorded, and the session is still returned.
    std::unique_ptr<Session> start(const std::string& command) {
        auto s = conn->NewSession(deadlineAfter(5s));
        EXPECT_TRUE(s.ok());
        if (!s) return nullptr;
        EXPECT_TRUE((*s)->exec(command, deadlineAfter(5s)).ok());
        return std::move(s).value();
    }

    // One stream read to its end.
    static std::string drain(Session& s, Stream stream) {
        std::string out;
        char buffer[4096];
        for (;;) {
            // The deadline is renewed for each read, so it limits the silence between two pieces
            // and not the whole transfer.
            auto n = s.read(stream, buffer, sizeof buffer, deadlineAfter(10s));
            if (!n) return out + "<" + n.error().message() + ">";
            // Zero bytes mean the end of this stream, so an empty result stands for a command that
            // wrote nothing to it.
            if (*n == 0) return out;
            out.append(buffer, *n);
        }
    }

    // The SCP sink's one-byte answer, and the line after a refusal.
    static std::string ack(Session& s) {
        char byte = 0;
        auto n = s.read(Stream::Stdout, &byte, 1, deadlineAfter(10s));
        if (!n) return "<" + n.error().message() + ">";
        if (*n == 0) return "<end>";
        if (byte == 0) return "ok";
        // A refusal is a non-zero byte followed by a text up to a newline, so code 1 gives "1:scp:
        // ...". The number and the colon also make sure that line.back() has a character to look
        // at in the first round.
        std::string line = std::to_string(static_cast<int>(byte)) + ":";
        while (line.back() != '\n') {
            auto more = s.read(Stream::Stdout, &byte, 1, deadlineAfter(10s));
            if (!more || *more == 0) break;
            line.push_back(byte);
        }
        return line;
    }

    std::shared_ptr<RemoteConnection> conn;
};

TEST_F(ExecSessions, StreamsStaySeparateAndTheExitStatusIsKept) {
    struct Case {
        std::string command;
        std::string input;
        std::string out, err;
        int code;
        std::string signal;
    };
    // In the last case the shell kills itself, so the end is reported as the signal name without
    // "SIG", and the code stays 0.
    const std::vector<Case> cases{
        {"echo out; echo err >&2; exit 4", "", "out\n", "err\n", 4, ""},
        {"tr a-z A-Z; echo done >&2", "shout\n", "SHOUT\n", "done\n", 0, ""},
        {"kill -TERM $$", "", "", "", 0, "TERM"},
    };
    for (const Case& c : cases) {
        auto s = start(c.command);
        ASSERT_NE(s, nullptr);
        if (!c.input.empty()) {
            ASSERT_TRUE(s->write(c.input, deadlineAfter(5s)).ok());
        }
        // tr reads until its input ends, so without this the second command would not finish.
        ASSERT_TRUE(s->sendEOF(deadlineAfter(5s)).ok());
        std::string err;
        // Both streams are read at the same time, so a command that fills one of them is not held
        // up while the test waits on the other. err belongs to the thread until the join.
        std::thread errors([&] { err = drain(*s, Stream::Stderr); });
        EXPECT_EQ(drain(*s, Stream::Stdout), c.out) << c.command;
        errors.join();
        EXPECT_EQ(err, c.err) << c.command;
        auto ended = s->waitExit(deadlineAfter(5s));
        ASSERT_TRUE(ended.ok()) << ended.error().message();
        EXPECT_EQ(ended->code, c.code) << c.command;
        EXPECT_EQ(ended->signal, c.signal) << c.command;
    }
}

TEST_F(ExecSessions, AnSCPSinkTakesAFileInLargeChunks) {
    auto made = conn->Run("mktemp -d \"$HOME/veltra-scp-XXXXXX\"");
    ASSERT_TRUE(made.ok());
    const std::string dir = *made;
    std::string data(5 << 20, '\0');
    // Neighbouring bytes differ, so shifted data shows up in cmp: i = 0, 1 and 2 give 0, 247 and
    // 494, which is kept as the byte 238.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 5);

    auto s = start("LC_ALL=C scp -t " + quoteShellWord(dir));
    ASSERT_NE(s, nullptr);
    // The sink speaks first. Its zero byte says that it is ready for a header.
    EXPECT_EQ(ack(*s), "ok");
    // The header carries the mode, the exact size and the name. The sink takes that many bytes as
    // content, so a wrong size would put both sides out of step.
    ASSERT_TRUE(s->write("C0644 " + std::to_string(data.size()) + " up.part\n", deadlineAfter(5s)).ok());
    EXPECT_EQ(ack(*s), "ok");
    // Five writes of 1 MiB each. The sink stays silent during the content, so no acknowledgement
    // is read in between.
    for (std::size_t at = 0; at < data.size(); at += 1 << 20) {
        ASSERT_TRUE(s->write(data.substr(at, 1 << 20), deadlineAfter(10s)).ok());
    }
    // After the content the sender adds a zero byte to say that it read its file without error,
    // and the sink answers only then. The count is needed because "\0" alone would make an empty
    // string.
    ASSERT_TRUE(s->write(std::string(1, '\0'), deadlineAfter(5s)).ok());
    EXPECT_EQ(ack(*s), "ok");
    ASSERT_TRUE(s->sendEOF(deadlineAfter(5s)).ok());
    EXPECT_EQ(drain(*s, Stream::Stderr), "");
    auto ended = s->waitExit(deadlineAfter(10s));
    ASSERT_TRUE(ended.ok()) << ended.error().message();
    EXPECT_EQ(ended->code, 0);
    s->close();

    const std::string file = quoteShellWord(dir + "/up.part");
    EXPECT_EQ(outputOf(conn->Run("stat -c '%s %a' " + file)), std::to_string(data.size()) + " 644");
    // cmp compares the file with the data sent over standard input, and "same" is printed only if
    // they are equal.
    EXPECT_EQ(outputOf(conn->RunWithInput("cmp - " + file + " && echo same", data)), "same");

    // Into a directory the user cannot write the sink refuses the header.
    auto refused = start("LC_ALL=C scp -t /");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(ack(*refused), "ok");
    ASSERT_TRUE(refused->write("C0644 1 x\n", deadlineAfter(5s)).ok());
    // The refusal comes in answer to the header, before any content is sent, and the sink later
    // ends with code 1.
    EXPECT_EQ(ack(*refused), "1:scp: /x: Permission denied\n");
    ASSERT_TRUE(refused->sendEOF(deadlineAfter(5s)).ok());
    auto refusedEnd = refused->waitExit(deadlineAfter(5s));
    ASSERT_TRUE(refusedEnd.ok()) << refusedEnd.error().message();
    EXPECT_EQ(refusedEnd->code, 1);
    (void)conn->Run("rm -rf " + quoteShellWord(dir));
}

}  // namespace
}  // namespace veltra::remote
