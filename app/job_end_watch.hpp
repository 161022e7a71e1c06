// Watches the jobs submitted from this client until they end, with one light
// poll for all connected clusters: squeue for the watched jobs only, then
// sacct for the final state of those squeue no longer holds. Every ended job
// that was seen in the queue is handed to `notify` once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounting/job_end.hpp"
#include "remote/command_runner.hpp"
#include "store/store.hpp"

namespace veltra {

// The earlier submissions of a cluster watched from its connection on.
inline constexpr std::size_t kWatchedEarlierSubmissions = 50;
// Polls a job may stay gone from the queue without a final state in sacct
// (accounting lags, or is down) before it is no longer watched.
inline constexpr int kUnsettledPolls = 10;

// Thread-safe. Its lock is never held while a command runs; the poll runs
// on its own thread, one at a time.
class JobEndWatch {
public:
    // The open connection of a cluster, or null.
    using ConnectionOf = std::function<std::shared_ptr<remote::CommandRunner>(const std::string& clusterID)>;
    using Notify = std::function<void(const std::string& clusterID, const accounting::EndedJob& job)>;

    JobEndWatch(std::chrono::milliseconds interval, std::chrono::milliseconds commandLimit, ConnectionOf connectionOf,
                Notify notify);
    ~JobEndWatch();
    JobEndWatch(const JobEndWatch&) = delete;
    JobEndWatch& operator=(const JobEndWatch&) = delete;

    void start();
    // Waits for a poll that runs.
    void stop();

    // A job just submitted: it is in the queue.
    void addSubmitted(const std::string& clusterID, const std::string& jobID, const std::string& name);
    // A cluster's earlier submissions, when it connects: those a poll finds
    // ended already are dropped without a notification.
    void addEarlier(const std::string& clusterID, const std::vector<Submission>& submissions);
    // The cluster disconnected: nothing of it is watched any more.
    void forgetCluster(const std::string& clusterID);
    // Off, nothing is polled; back on, the jobs are watched afresh (what
    // ended meanwhile is not announced).
    void setEnabled(bool enabled);

private:
    struct Watched {
        std::string name;
        bool seenQueued = false;
        int unsettledPolls = 0;
    };
    struct Cluster {
        std::uint64_t generation = 0;
        std::map<std::string, Watched> jobs;
    };

    void run();
    void pollOnce();
    // Runs the commands for one cluster's snapshot and applies the outcome.
    void pollCluster(const std::string& clusterID, const Cluster& snapshot);

    const std::chrono::milliseconds interval_;
    const std::chrono::milliseconds commandLimit_;
    const ConnectionOf connectionOf_;
    const Notify notify_;

    std::mutex mu_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool enabled_ = true;
    std::uint64_t generations_ = 0;
    std::map<std::string, Cluster> clusters_;
    std::thread thread_;
};

}  // namespace veltra
