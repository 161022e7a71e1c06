// One upload or download as the registry holds it, waiting for its turn or
// running: the registry gives it its turn, the transfer's body sets what
// must be closed to abort it at once, and the registry raises `done` once
// the task has been removed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

namespace veltra {

// Thread-safe: the registry, the transfer's own body and a cancelling thread use
// it at once.
class TransferTask {
public:
    TransferTask(std::string id, std::string clusterID);

    const std::string& id() const { return id_; }
    const std::string& clusterID() const { return clusterID_; }
    // The task's own token, cancelled by cancel() and by nothing else.
    std::stop_token stopToken() const { return stop_.get_token(); }
    void cancel() { stop_.request_stop(); }

    // Stores what must be closed to abort the transfer; none until the body sets it.
    void setCloser(std::function<void()> closer);

    // Cancels the token, then closes the closer so a blocked read or write fails at once.
    void cancelNow();

    // The cluster's transfers before this one have ended.
    void giveTurn();
    // Waits until the task has its turn or its token is cancelled; whether it has its turn.
    bool waitTurn();

    // Raised once the task has left the registry.
    void markDone();
    // True when done was raised within the timeout.
    bool waitDone(std::chrono::milliseconds timeout);

private:
    const std::string id_;
    const std::string clusterID_;
    std::stop_source stop_;
    std::mutex mu_;
    std::function<void()> closer_;
    std::mutex turnMu_;
    std::condition_variable_any turnCv_;
    bool turn_ = false;
    std::mutex doneMu_;
    std::condition_variable doneCv_;
    bool done_ = false;
};

}  // namespace veltra
