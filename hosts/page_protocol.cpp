#include "hosts/page_protocol.hpp"

#include <memory>
#include <utility>

namespace veltra {
namespace {

using nlohmann::json;

std::string dumpJSON(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Far deeper than any argument of the page. Copying or writing out a value
// recurses once per level, so a deeper text is refused before it is read.
constexpr int kMaxArgumentDepth = 64;

bool nestedWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

PageReply refusal(PageReply::Outcome outcome, std::string message) {
    return {outcome, PageProtocol::envelope(Error(std::move(message)))};
}

// Holds a call's reply until it is sent. A call the worker pool drops
// without running is answered with Closing when its task is destroyed, so
// that no caller waits for an answer that never comes.
class PendingReply {
public:
    explicit PendingReply(std::function<void(PageReply)> reply) : reply_(std::move(reply)) {}
    ~PendingReply() {
        if (reply_) reply_(refusal(PageReply::Outcome::Closing, "程序正在退出，未执行该操作"));
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void send(PageReply reply) { std::exchange(reply_, nullptr)(std::move(reply)); }

private:
    std::function<void(PageReply)> reply_;
};

}  // namespace

std::string PageProtocol::envelope(const Result<json>& answer) {
    // The result's text goes in as it is: a listing of many entries is not
    // copied into an envelope object first.
    if (answer.ok()) return "{\"ok\":true,\"result\":" + dumpJSON(answer.value()) + "}";
    return dumpJSON(json{{"ok", false}, {"error", answer.error().message()}});
}

void PageProtocol::call(std::string_view operation, std::string_view arguments, std::function<void(PageReply)> reply) {
    if (!App::isOperation(operation)) {
        reply(refusal(PageReply::Outcome::UnknownOperation, "未知操作: " + std::string(operation)));
        return;
    }
    if (!nestedWithin(arguments, kMaxArgumentDepth)) {
        reply(refusal(PageReply::Outcome::BadArguments, "调用参数嵌套过深"));
        return;
    }
    json args = arguments.empty() ? json::array() : json::parse(arguments, nullptr, false);
    if (!args.is_array()) {
        reply(refusal(PageReply::Outcome::BadArguments, "调用参数必须是 JSON 数组"));
        return;
    }
    // A task the pool refuses or drops is destroyed unrun: its reply then goes out as Closing.
    pool_.submit([this, pending = std::make_shared<PendingReply>(std::move(reply)), name = std::string(operation),
                  args = std::move(args)] {
        pending->send({PageReply::Outcome::Answered, envelope(app_.call(name, args))});
    });
}

void PageProtocol::pageReady(std::function<void()> afterwards) {
    pool_.submit([this, afterwards = std::move(afterwards)] {
        app_.domReady();
        if (afterwards) afterwards();
    });
}

}  // namespace veltra
