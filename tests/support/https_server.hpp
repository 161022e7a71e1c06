// A real HTTPS server on 127.0.0.1 for tests, with a certificate from a
// certificate authority made for the occasion. Each path answers with a
// scripted reply: any status and headers, a body with a true, false or
// missing length, cut off early, or held open until the client gives up.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltra::testing {

// Serves scripted replies over TLS, one request to a connection and one thread to each connection.
// The constructor makes the certificates, binds a port and starts the acceptor thread, whose loop
// hands each accepted socket to its own thread. That thread does the handshake, reads the request
// head, records it, asks the handler for a reply and sends it. The mutex guards the handlers, the
// counts, the last requests and the list of threads, while an atomic flag, polled every 50 ms,
// tells waiting threads to stop. A client must trust the authority written to the given file.
class HTTPSServer {
public:
    struct Request {
        std::string path;
        std::map<std::string, std::string> headers;  // names in lower case
    };
    // The length sent and the bytes sent are independent: a body of 5 bytes with declaredLength 10
    // announces 10 and delivers 5, so the client sees a body that ends too soon.
    struct Reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::optional<long long> declaredLength;   // default: the body's size
        bool sendLength = true;                    // false: the body ends when the connection closes
        std::size_t cutAfter = std::string::npos;  // close after this many body bytes
        bool hold = false;                         // then keep the connection open until the client leaves

        static Reply withStatus(int status) {
            Reply r;
            r.status = status;
            return r;
        }
        static Reply redirect(const std::string& location) {
            Reply r;
            r.status = 302;
            r.headers = {{"Location", location}};
            return r;
        }
    };
    using Handler = std::function<Reply(const Request&)>;

    // Writes the authority's certificate to `caFile`.
    explicit HTTPSServer(const std::string& caFile) : caFile_(caFile) {
        std::signal(SIGPIPE, SIG_IGN);  // a client that leaves early must not end the test
        // The TLS context must be complete before the acceptor starts, because connection threads
        // read it without the lock.
        makeCertificates();
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port in addr is still 0, so the kernel picks a free one; getsockname writes it back
        // into addr for url() and port().
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~HTTPSServer() {
        stopping_ = true;
        // The acceptor is joined first, so no connection can be added after the list is taken. The
        // list is swapped out under the lock but joined without it, since a connection thread may
        // need the same mutex in respond(). The socket and the context are released only after
        // that.
        acceptor_.join();
        std::vector<std::thread> connections;
        {
            std::lock_guard lock(mu_);
            connections.swap(connections_);
        }
        for (std::thread& t : connections) t.join();
        ::close(listenFd_);
        SSL_CTX_free(ctx_);
    }

    HTTPSServer(const HTTPSServer&) = delete;
    HTTPSServer& operator=(const HTTPSServer&) = delete;

    // Replaces an earlier handler for the path, also while the server runs; a request already
    // being answered keeps the copy it took.
    void on(const std::string& path, Handler handler) {
        std::lock_guard lock(mu_);
        handlers_[path] = std::move(handler);
    }
    void on(const std::string& path, Reply reply) {
        on(path, [reply](const Request&) { return reply; });
    }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }

    // Counts requests whose head arrived in full, including those answered with 404. The count
    // rises before the handler runs, so it doesn't show that the client received the reply.
    int hits(const std::string& path) {
        std::lock_guard lock(mu_);
        return hits_[path];
    }
    std::optional<Request> lastRequest(const std::string& path) {
        std::lock_guard lock(mu_);
        const auto it = last_.find(path);
        if (it == last_.end()) return std::nullopt;
        return it->second;
    }

private:
    using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

    static void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
        X509V3_CTX ctx;
        // The context names the issuer and the subject because "hash" is computed from the
        // subject's public key and "keyid" is taken from the issuer's certificate.
        X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        // X509_add_ext stores a copy, so the extension is still freed here.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }

    // With a null issuer the certificate signs itself and becomes the authority; otherwise it is a
    // server certificate signed with issuerKey.
    static Cert makeCert(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey) {
        Cert cert(X509_new(), X509_free);
        // Versions count from zero, so 2 means X.509 v3, which extensions require.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
        // Valid from an hour ago until a day from now, which leaves room for small clock
        // differences.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
        X509_set_pubkey(cert.get(), key);
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                   0);
        X509* signer = issuer != nullptr ? issuer : cert.get();
        X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
        // Needs the public key set above. On the authority, it also supplies the identifier that
        // the server certificate's "keyid" refers to.
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
        if (issuer == nullptr) {
            addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
            addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
            addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
            addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
            // Clients match the address they dialled against these names, so the IP entry is what
            // lets the URLs from url() verify.
            addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        }
        // The signature covers every field, so it must come last.
        X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
        return cert;
    }

    void makeCertificates() {
        const PKey caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
        const PKey serverKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
        const Cert ca = makeCert(caKey.get(), "Veltra Test CA", 1, nullptr, nullptr);
        const Cert server = makeCert(serverKey.get(), "127.0.0.1", 2, ca.get(), caKey.get());
        if (FILE* f = std::fopen(caFile_.c_str(), "w")) {
            PEM_write_X509(f, ca.get());
            std::fclose(f);
        }
        ctx_ = SSL_CTX_new(TLS_server_method());
        // The context takes its own references, so the local certificate and key may be freed when
        // this method returns.
        SSL_CTX_use_certificate(ctx_, server.get());
        SSL_CTX_use_PrivateKey(ctx_, serverKey.get());
    }

    void acceptLoop() {
        while (!stopping_) {
            pollfd p{listenFd_, POLLIN, 0};
            // The short timeout lets the loop see stopping_ even when nobody connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mu_);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Waits until the socket is readable, or fails once the server stops.
    bool readable(int fd) {
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }

    bool writeAll(SSL* ssl, const std::string& bytes) {
        // SSL_write must not be given zero bytes, so an empty string counts as written. On this
        // blocking socket a positive result means that all the bytes went out.
        return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
    }

    void serve(int fd) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        std::string head;
        if (readable(fd) && SSL_accept(ssl) == 1) {
            char buf[4096];
            // SSL_pending is asked first: bytes that OpenSSL has already decrypted no longer make
            // the socket readable, so poll alone could wait for data that is already here.
            while (head.find("\r\n\r\n") == std::string::npos && (SSL_pending(ssl) > 0 || readable(fd))) {
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
        }
        if (head.find("\r\n\r\n") != std::string::npos) respond(ssl, fd, parse(head));
        // Sends the TLS closing alert, which marks the end of a body sent without a length.
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
    }

    static Request parse(const std::string& head) {
        Request r;
        const std::size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const std::size_t a = first.find(' '), b = first.rfind(' ');
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4,
        // "/a". A query string stays in the path and must be part of the name given to on().
        r.path = first.substr(a + 1, b - a - 1);
        for (std::size_t at = lineEnd + 2; at < head.size();) {
            const std::size_t end = head.find("\r\n", at);
            const std::string line = head.substr(at, end - at);
            at = end + 2;
            const std::size_t colon = line.find(':');
            if (line.empty() || colon == std::string::npos) break;
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // "Range: bytes=5-" is stored as "range" with the value "bytes=5-"; a repeated header
            // keeps its last value.
            r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        return r;
    }

    void respond(SSL* ssl, int fd, const Request& request) {
        // Copied under the lock but called outside it, so a handler may itself call on() or
        // hits(), and a slow one doesn't hold up other connections.
        Handler handler;
        {
            std::lock_guard lock(mu_);
            ++hits_[request.path];
            last_[request.path] = request;
            const auto it = handlers_.find(request.path);
            if (it != handlers_.end()) handler = it->second;
        }
        Reply reply;
        if (handler) {
            reply = handler(request);
        } else {
            reply.status = 404;
            reply.body = "not found";
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nConnection: close\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        if (reply.sendLength) {
            out += "Content-Length: " +
                   std::to_string(reply.declaredLength.value_or(static_cast<long long>(reply.body.size()))) + "\r\n";
        }
        out += "\r\n";
        if (!writeAll(ssl, out)) return;
        // The length above comes from the whole body, so a 100-byte body with cutAfter 40
        // announces 100 and sends 40. The default, npos, keeps everything.
        const std::string body = reply.body.substr(0, reply.cutAfter);
        // Sent in pieces, so a failed write ends the reply early: 150000 bytes go out as 65536,
        // 65536 and 18928.
        for (std::size_t at = 0; at < body.size(); at += 64 * 1024) {
            if (!writeAll(ssl, body.substr(at, 64 * 1024))) return;
        }
        if (reply.hold) {
            char buf[256];
            // Discards what the client sends until it leaves or the server stops; without the
            // second condition the destructor would wait for the client.
            while (readable(fd) && SSL_read(ssl, buf, sizeof buf) > 0) {
            }
        }
    }

    const std::string caFile_;
    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> connections_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, int> hits_;
    std::map<std::string, Request> last_;
};

}  // namespace veltra::testing
