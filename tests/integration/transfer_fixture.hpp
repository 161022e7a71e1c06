// Transfers through App against the test cluster: starting them with their
// dialogs answered, their "transfer:progress" events, and what they leave.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/client_names.hpp"
#include "common/shell_quote.hpp"
#include "tests/integration/sftp_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace veltra::testing {

// The events of one transfer, in order.
inline std::vector<nlohmann::json> eventsOf(ConnectedApp& c, const std::string& id) {
    std::vector<nlohmann::json> out;
    for (const auto& e : c.host().events()) {
        if (e.name == "transfer:progress" && e.payload["id"] == id) out.push_back(e.payload);
    }
    return out;
}

// The transfer's final event, once it has come (a waiting transfer has not
// ended); a "running" event when it has not.
inline nlohmann::json finalEvent(ConnectedApp& c, const std::string& id,
                                 std::chrono::milliseconds bound = std::chrono::seconds(120)) {
    nlohmann::json last = {{"status", "running"}, {"message", "(no final event)"}};
    eventually(
        [&] {
            auto events = eventsOf(c, id);
            if (!events.empty()) last = events.back();
            return last["status"] != "running" && last["status"] != "queued";
        },
        bound);
    return last;
}

// Waits until the transfer has copied some bytes.
inline bool underway(ConnectedApp& c, const std::string& id) {
    return eventually([&] {
        auto events = eventsOf(c, id);
        return !events.empty() && events.back()["transferred"].get<std::int64_t>() > 0;
    });
}

inline std::string localSHA256(const std::filesystem::path& file) {
    return cluster::runLocal("sha256sum < " + quoteShellWord(file.string()) + " | cut -d' ' -f1");
}

inline void writeLocal(const std::filesystem::path& file, std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    std::mt19937 random(seed);
    for (char& b : data) b = static_cast<char>(random());
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A large file of zeros that takes no room, for transfers that are stopped early.
inline std::filesystem::path sparseFile(const std::filesystem::path& file) {
    std::ofstream(file).close();
    std::filesystem::resize_file(file, 4ULL << 30);
    return file;
}

// Temporary files of either direction.
inline std::vector<std::string> leftovers(const std::filesystem::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        for (const std::string_view prefix :
             {clientNames::kDownloadPartPrefix, clientNames::kUploadPrefix, clientNames::kReplacedPrefix}) {
            if (name.find(prefix) != std::string::npos) {
                found.push_back(e.path());
                break;
            }
        }
    }
    return found;
}

// Uploads a local file into the remote directory, answering its dialogs.
inline std::string upload(ConnectedApp& c, const std::filesystem::path& local, const std::string& remoteDir,
                          std::vector<std::string> moreAnswers = {}) {
    std::vector<std::string> answers{local.string()};
    answers.insert(answers.end(), moreAnswers.begin(), moreAnswers.end());
    c.host().answerDialogs(answers);
    auto id = c.app().StartUpload(c.clusterID(), remoteDir);
    EXPECT_TRUE(id.ok()) << messageOf(id);
    return id ? *id : "";
}
inline std::string download(ConnectedApp& c, const std::string& remotePath, const std::filesystem::path& local) {
    c.host().answerDialogs({local.string()});
    auto id = c.app().StartDownload(c.clusterID(), remotePath);
    EXPECT_TRUE(id.ok()) << messageOf(id);
    return id ? *id : "";
}

}  // namespace veltra::testing
