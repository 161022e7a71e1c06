// SHA-256 over data that arrives in pieces, and over whole files.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.hpp"

struct evp_md_ctx_st;

namespace veltra {

class SHA256Hash {
public:
    SHA256Hash();
    ~SHA256Hash();
    SHA256Hash(const SHA256Hash&) = delete;
    SHA256Hash& operator=(const SHA256Hash&) = delete;

    void add(std::string_view bytes);
    // 64 lower-case hexadecimal digits of everything added.
    std::string hexDigest();

private:
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> ctx_;
};

// The SHA-256 of the bytes read from an open file descriptor to its end;
// fails with ErrorKind::Cancelled once `stop` is requested.
Result<std::string> hashFileDescriptor(int fd, const std::string& path, std::stop_token stop = {});

}  // namespace veltra
