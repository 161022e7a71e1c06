/*
 * Runs an HTTPS GET with libcurl and streams the answer to two handlers, following redirects
 * itself so that each target is checked before it is requested. httpGet makes a fresh Hop and easy
 * handle per request; the curl callbacks fill the Hop while runHop drives the transfer and then
 * turns both into an outcome. The final response's head goes to onHead and its body in pieces to
 * onData, on the calling thread, while a redirect is only noted in redirectTo and starts the next
 * round. One deadline and one stop token cover all the requests together.
 */
#include "update/http_get.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/ascii_text.hpp"
#include "update/https_url.hpp"

namespace veltra::update {
namespace {

// A long, because curl_easy_setopt is variadic and reads this option as one.
constexpr long kBufferSize = 256 * 1024;
// Counts the first request too, so at most four redirects are followed.
constexpr int kMaxRequests = 5;

void initCurlOnce() {
    static std::once_flag once;
    // curl_global_init must come before other curl calls; the flag lets several threads enter
    // httpGet at the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error curlError(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST: return Error("无法解析服务器地址");
        case CURLE_COULDNT_CONNECT: return Error("无法连接到服务器");
        case CURLE_OPERATION_TIMEDOUT: return Error("请求超时", ErrorKind::Timeout);
        case CURLE_PEER_FAILED_VERIFICATION: return Error("服务器证书验证失败");
        case CURLE_SSL_CONNECT_ERROR: return Error("TLS 连接失败");
        case CURLE_SSL_CACERT_BADFILE: return Error("无法读取受信任的证书");
        case CURLE_PARTIAL_FILE: return Error("连接意外中断，数据不完整");
        case CURLE_GOT_NOTHING: return Error("服务器未返回任何数据");
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR: return Error("网络连接中断");
        case CURLE_URL_MALFORMAT: return Error("地址格式无效");
        case CURLE_UNSUPPORTED_PROTOCOL: return Error("不支持的协议");
        case CURLE_WEIRD_SERVER_REPLY: return Error("服务器的回复无法识别");
        default: return Error("网络请求失败（错误码 " + std::to_string(static_cast<int>(code)) + "）");
    }
}

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address a Location value names, resolved against the request's own.
std::optional<std::string> resolveLocation(const std::string& base, const std::string& location) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    char* resolved = nullptr;
    // Setting a second URL on a handle that has one resolves it: from path /a/b, the value c gives
    // /a/c and /c gives /c. CURLU_NON_SUPPORT_SCHEME lets a scheme unknown to curl parse, so that
    // refusing it is left to httpGet.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    std::string out = resolved;
    curl_free(resolved);
    return out;
}

// One request: its handle, what it learnt and whether a handler refused.
struct Hop {
    CURL* easy = nullptr;
    std::string location;  // the Location header of the response being read
    const HeadHandler* onHead = nullptr;
    const BodyHandler* onData = nullptr;
    std::string redirectTo;  // the Location of a redirect, as sent
    bool headDelivered = false;
    std::optional<Error> refused;
};

std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
    // curl hands over one header line per call, not null-terminated. Returning anything but length
    // aborts the transfer.
    auto* hop = static_cast<Hop*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    if (line != "\r\n" && line != "\n") {
        constexpr std::string_view kLocation = "location:";
        // Header names are case-insensitive, so the name is lowered for the comparison; the value
        // keeps its case.
        if (line.size() > kLocation.size() && asciiLower(line.substr(0, kLocation.size())) == kLocation) {
            line.remove_prefix(kLocation.size());
            const std::size_t begin = line.find_first_not_of(" \t");
            const std::size_t end = line.find_last_not_of(" \t\r\n");
            hop->location = begin == std::string_view::npos ? "" : std::string(line.substr(begin, end - begin + 1));
        }
        return length;
    }
    // The blank line ends one response's head.
    long status = 0;
    curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {
        // An interim response such as 103 is followed by the real one, which must not inherit its
        // Location.
        hop->location.clear();
        return length;
    }
    // A redirect status without a Location header goes on to onHead like any other answer.
    if (isRedirectStatus(status) && !hop->location.empty()) {
        hop->redirectTo = hop->location;
        return length;
    }
    curl_off_t declared = -1;
    curl_easy_getinfo(hop->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    hop->headDelivered = true;
    if (Status accepted = (*hop->onHead)(HTTPResponseHead{status, declared}); !accepted) {
        // Returning 0 stops the transfer with an error of curl's own, so the handler's reason is
        // kept here for runHop.
        hop->refused = accepted.error();
        return 0;
    }
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const std::size_t length = size * count;
    if (!hop->redirectTo.empty()) return length;  // a redirect's own body is dropped
    if (Status accepted = (*hop->onData)(std::string_view(data, length)); !accepted) {
        hop->refused = accepted.error();
        return 0;
    }
    return length;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

EasyHandle makeEasy(const HTTPGetRequest& request, const std::string& url, curl_slist* headers, Hop& hop) {
    EasyHandle easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return easy;
    CURL* e = easy.get();
    hop.easy = e;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // Redirects are left to httpGet. The https restriction on the next line also stops a first
    // address of another scheme.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
    // curl copies the strings it is given, but of this list and of hop it keeps only the pointers,
    // so both must outlive the handle.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    if (!request.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, request.caFile.c_str());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    return easy;
}

// Runs one request to its end, the deadline or cancellation.
HTTPOutcome runHop(CURL* easy, Hop& hop, std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    const std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
        return {HTTPFailure::Request, Error("无法创建网络请求")};
    }
    std::optional<Error> interrupted;
    CURLcode result = CURLE_OK;
    {
        // curl_multi_wakeup may be called from another thread and cuts a waiting poll short. The
        // block ends before the handle is removed, and the callback's destructor waits for a call
        // in progress, so multi is not woken after it is freed.
        const std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
        for (;;) {
            if (stop.stop_requested()) {
                interrupted = Error("已取消", ErrorKind::Cancelled);
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                interrupted = Error("请求超时", ErrorKind::Timeout);
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                interrupted = Error("网络请求失败");
                break;
            }
            if (running == 0) {
                int queued = 0;
                const CURLMsg* msg = curl_multi_info_read(multi.get(), &queued);
                result = msg != nullptr && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_RECV_ERROR;
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            // With 2500 ms left it waits at most 1000, with 250 at most 250, and with less than
            // one it waits 1, since 0 would make the loop spin. Network activity or a wakeup ends
            // the wait sooner.
            curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::clamp<long long>(left, 1, 1000)), nullptr);
        }
    }
    curl_multi_remove_handle(multi.get(), easy);

    // A refusal also makes curl fail with its own write error, so it is looked at first. An
    // interruption leaves result at CURLE_OK and must be reported before that test.
    if (hop.refused) return {HTTPFailure::Refused, hop.refused};
    // Failures count as Read once the head has gone to the handler and as Request before that,
    // which includes a redirect whose body breaks off.
    const HTTPFailure where = hop.headDelivered ? HTTPFailure::Read : HTTPFailure::Request;
    if (interrupted) return {where, interrupted};
    if (result != CURLE_OK) return {where, curlError(result)};
    if (!hop.headDelivered && hop.redirectTo.empty()) return {HTTPFailure::Request, curlError(CURLE_GOT_NOTHING)};
    return {};
}

}  // namespace

HTTPOutcome httpGet(const HTTPGetRequest& request, std::stop_token stop, const HeadHandler& onHead,
                    const BodyHandler& onData) {
    initCurlOnce();
    curl_slist* list = nullptr;
    for (const std::string& header : request.headers) list = curl_slist_append(list, header.c_str());
    const HeaderList headers(list, curl_slist_free_all);

    std::string url = request.url;
    for (int requests = 1;; ++requests) {
        // Declared before easy so that it is destroyed after it. A new one per request carries
        // over no Location or refusal from the last.
        Hop hop;
        hop.onHead = &onHead;
        hop.onData = &onData;
        const EasyHandle easy = makeEasy(request, url, headers.get(), hop);
        if (!easy) return {HTTPFailure::Request, Error("无法创建网络请求")};
        HTTPOutcome outcome = runHop(easy.get(), hop, request.deadline, stop);
        if (outcome.failure != HTTPFailure::None || hop.redirectTo.empty()) return outcome;

        // The fifth answer may still be a redirect; it ends here, without a sixth request.
        if (requests >= kMaxRequests) return {HTTPFailure::Request, Error(request.redirects.tooMany)};
        // A relative Location refers to the address just requested, not to request.url.
        const std::optional<std::string> target = resolveLocation(url, hop.redirectTo);
        if (!target) return {HTTPFailure::Request, Error("重定向地址无效")};
        Result<ParsedURL> next = parseURL(*target);
        if (!next) return {HTTPFailure::Request, next.error()};
        if (next->scheme != "https") return {HTTPFailure::Request, Error(request.redirects.notHTTPS)};
        url = *target;
    }
}

}  // namespace veltra::update
