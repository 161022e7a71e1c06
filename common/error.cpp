/*
 * Builds a chain of errors by wrapping and searches it from the outermost error inwards.
 */
#include "common/error.hpp"

namespace veltra {

Error Error::wrap(std::string_view prefix, const Error& cause) {
    Error e(std::string(prefix) + cause.message(), cause.kind());
    // The copy lets the wrapper outlive `cause`; deeper causes are shared, not copied.
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
}

bool Error::is(ErrorKind kind) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        if (e->kind() == kind) return true;
    }
    return false;
}

}  // namespace veltra
