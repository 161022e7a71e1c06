/*
 * Polls on one thread and keeps the watched jobs in clusters_, which mu_ guards along with the
 * flags. Each poll copies the map, runs the commands unlocked, then locks again and applies the
 * outcome to whatever is still there. Cluster generations and the two flags tell it when that
 * outcome is out of date.
 */
#include "app/job_end_watch.hpp"

#include "accounting/job_end_query.hpp"
#include "common/patterns.hpp"

namespace veltra {

JobEndWatch::JobEndWatch(std::chrono::milliseconds interval, std::chrono::milliseconds commandLimit,
                         ConnectionOf connectionOf, Notify notify)
    : interval_(interval),
      commandLimit_(commandLimit),
      connectionOf_(std::move(connectionOf)),
      notify_(std::move(notify)) {}

JobEndWatch::~JobEndWatch() { stop(); }

// Does nothing after stop(), as stopping_ is not reset.
void JobEndWatch::start() {
    std::lock_guard lock(mu_);
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] { run(); });
}

void JobEndWatch::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined without mu_, which run() needs to finish.
    if (thread_.joinable()) thread_.join();
}

void JobEndWatch::addSubmitted(const std::string& clusterID, const std::string& jobID, const std::string& name) {
    if (!patterns::isJobID(jobID)) return;
    std::lock_guard lock(mu_);
    Cluster& cluster = clusters_[clusterID];
    // 0 marks an entry just created. Reconnecting after forgetCluster thus gets a new number, say
    // 2 after 1, and a poll begun under 1 is discarded.
    if (cluster.generation == 0) cluster.generation = ++generations_;
    cluster.jobs[jobID] = Watched{name, true, 0};
}

void JobEndWatch::addEarlier(const std::string& clusterID, const std::vector<Submission>& submissions) {
    std::lock_guard lock(mu_);
    Cluster& cluster = clusters_[clusterID];
    if (cluster.generation == 0) cluster.generation = ++generations_;
    for (const Submission& s : submissions) {
        // try_emplace keeps a job already watched, whose seenQueued may be true.
        if (patterns::isJobID(s.JobID)) cluster.jobs.try_emplace(s.JobID, Watched{s.JobName, false, 0});
    }
}

void JobEndWatch::forgetCluster(const std::string& clusterID) {
    std::lock_guard lock(mu_);
    clusters_.erase(clusterID);
}

void JobEndWatch::setEnabled(bool enabled) {
    std::lock_guard lock(mu_);
    if (enabled && !enabled_) {
        for (auto& [id, cluster] : clusters_) {
            // Also clears jobs added by addSubmitted: a poll must find them queued again before
            // their end is announced.
            for (auto& [jobID, watched] : cluster.jobs) watched.seenQueued = false;
        }
    }
    enabled_ = enabled;
}

void JobEndWatch::run() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        wake_.wait_for(lock, interval_, [this] { return stopping_; });
        if (stopping_) break;
        // pollOnce locks mu_ itself, and commands must not run under it.
        lock.unlock();
        pollOnce();
        lock.lock();
    }
}

void JobEndWatch::pollOnce() {
    std::map<std::string, Cluster> snapshot;
    {
        std::lock_guard lock(mu_);
        if (!enabled_) return;
        snapshot = clusters_;
    }
    for (const auto& [clusterID, cluster] : snapshot) {
        if (!cluster.jobs.empty()) pollCluster(clusterID, cluster);
    }
}

void JobEndWatch::pollCluster(const std::string& clusterID, const Cluster& snapshot) {
    const std::shared_ptr<remote::CommandRunner> conn = connectionOf_(clusterID);
    if (!conn) return;
    std::vector<std::string> ids;
    for (const auto& [jobID, watched] : snapshot.jobs) ids.push_back(jobID);
    const auto [queued, ended] = accounting::pollJobEnds(*conn, ids, commandLimit_);

    std::lock_guard lock(mu_);
    const auto it = clusters_.find(clusterID);
    // Disconnected (and maybe connected again) or switched off meanwhile.
    if (it == clusters_.end() || it->second.generation != snapshot.generation || !enabled_ || stopping_) return;
    auto& jobs = it->second.jobs;
    // Goes over the polled IDs, not `jobs`: a job added during the commands was not asked about,
    // and erasing is harmless to this loop.
    for (const std::string& id : ids) {
        const auto found = jobs.find(id);
        if (found == jobs.end()) continue;
        Watched& watched = found->second;
        if (queued.contains(id)) {
            watched.seenQueued = true;
            watched.unsettledPolls = 0;
            continue;
        }
        if (const auto end = ended.find(id); end != ended.end()) {
            if (watched.seenQueued) {
                accounting::EndedJob job = end->second;
                // The name the client submitted it under (sacct may still hold a provisional one).
                if (!watched.name.empty()) job.Name = watched.name;
                // Runs with mu_ held, so notify_ must not call back into this object.
                notify_(clusterID, job);
            }
            jobs.erase(found);
        } else if (++watched.unsettledPolls >= kUnsettledPolls) {
            // Counts consecutive polls without an answer: the tenth drops the job silently, while
            // being seen queued after nine starts again from 0.
            jobs.erase(found);
        }
    }
}

}  // namespace veltra
