// The settings of the application object, which its hosts and the tests
// adjust before they create it.
#pragma once

#include <chrono>

#include "remote/io_transport.hpp"
#include "update/settings.hpp"

namespace veltra {

// Product constants; tests pass shorter ones.
struct AppSettings {
    std::chrono::milliseconds connectTimeout{12'000};
    std::chrono::milliseconds handshakeTimeout{20'000};
    std::chrono::milliseconds commandTimeout{45'000};
    // How long a question of a connect ("auth:prompt") waits for the user.
    std::chrono::milliseconds authPromptTimeout{120'000};
    // How often a quiet connection asks the server for an answer, and how
    // long it may stay without any before it counts as lost.
    remote::KeepaliveLimits keepalive;
    // How long cancelling waits for each transfer, and so how long a
    // transfer's clean-up (its remote temporary file) may take.
    std::chrono::milliseconds transferCancelWait{5'000};
    // The update host, its verification key and the running version: the
    // build's own; the web host and the tests pass others.
    update::UpdateSettings update = update::buildUpdateSettings();
    // How long a measured core-hour consumption is reused.
    std::chrono::milliseconds coreHourCacheLifetime{600'000};
    // How often the jobs submitted here are checked for their end.
    std::chrono::milliseconds jobWatchInterval{60'000};
};

}  // namespace veltra
