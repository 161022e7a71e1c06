// The page's protocol, the same in every host: a call names a bound operation
// and carries the JSON text of its argument array; it is checked, run on the
// worker pool and answered with the envelope {"ok":true,"result":...} or
// {"ok":false,"error":"..."}. A host only carries calls, replies and the
// page-ready signal over its own transport.
//
// Thread-safe: calls may come from any number of threads at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "common/result.hpp"
#include "hosts/worker_pool.hpp"

namespace veltra {

struct PageReply {
    enum class Outcome {
        Answered,          // the operation ran; its result or error is in the envelope
        UnknownOperation,  // no bound operation has that name
        BadArguments,      // the arguments are not a JSON array
        Closing,           // the host is shutting down and runs no more calls
    };
    Outcome outcome = Outcome::Answered;
    std::string envelope;  // JSON text
};

class PageProtocol {
public:
    PageProtocol(App& app, WorkerPool& pool) : app_(app), pool_(pool) {}

    // Runs `reply` exactly once: on a worker with the operation's answer, at
    // once when the call is refused, or with Closing when the pool stops
    // before the call has run. An empty `arguments` text means no arguments.
    void call(std::string_view operation, std::string_view arguments, std::function<void(PageReply)> reply);

    // The page has registered its listeners: runs the page-ready hook of App
    // on a worker, then `afterwards`.
    void pageReady(std::function<void()> afterwards = {});

    // The envelope of an answer.
    static std::string envelope(const Result<nlohmann::json>& answer);

private:
    App& app_;
    WorkerPool& pool_;
};

}  // namespace veltra
