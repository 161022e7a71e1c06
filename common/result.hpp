// Result<T>: a success value or an Error. Result<void> carries only the error.
//
// Misuse is a programming fault and is caught in every build: value() (and
// * and ->) on a Result that holds an error, or error() on one that holds a
// success, writes what was misused to standard error and aborts the process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <variant>

#include "common/error.hpp"

namespace veltra {

namespace resultDetail {

[[noreturn]] inline void misused(const char* what, const Error* error) {
    std::fprintf(stderr, "veltra: %s%s%s\n", what, error != nullptr ? ": " : "",
                 error != nullptr ? error->message().c_str() : "");
    std::fflush(stderr);
    std::abort();
}

}  // namespace resultDetail

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT(implicit)
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return *checkedValue(*this); }
    const T& value() const& { return *checkedValue(*this); }
    T&& value() && { return std::move(*checkedValue(*this)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const {
        if (ok()) resultDetail::misused("Result::error() on a success", nullptr);
        return std::get<1>(v_);
    }

private:
    // T* or const T*, after the check.
    template <typename Self>
    static auto* checkedValue(Self& self) {
        if (!self.ok()) resultDetail::misused("Result::value() on an error", &std::get<1>(self.v_));
        return &std::get<0>(self.v_);
    }

    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}  // NOLINT(implicit)

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        if (ok()) resultDetail::misused("Result::error() on a success", nullptr);
        return *error_;
    }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace veltra
