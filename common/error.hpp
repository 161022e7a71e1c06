// Errors as values: an exact user-visible message, an optional wrapped cause
// and a kind that survives wrapping.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace veltra {

enum class ErrorKind {
    Generic,
    NotFound,
    PermissionDenied,
    AlreadyExists,
    Timeout,
    Cancelled,
    UnknownHostKey,
    ConnectionClosed,
    InvalidArgument,
    NonZeroExit,  // a remote command ran and ended with a non-zero exit status
};

class Error {
public:
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Generic)
        : message_(std::move(message)), kind_(kind) {}

    // "prefix" + cause.message(); the cause's kind carries over.
    static Error wrap(std::string_view prefix, const Error& cause);

    const std::string& message() const { return message_; }
    ErrorKind kind() const { return kind_; }
    const Error* cause() const { return cause_.get(); }

    // True when this error or one it wraps has the kind.
    bool is(ErrorKind kind) const;

private:
    std::string message_;
    ErrorKind kind_;
    std::shared_ptr<const Error> cause_;
};

}  // namespace veltra
