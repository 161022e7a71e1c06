// What the update code needs to know: the build's settings, where it keeps
// its files, and its time limits (tests pass shorter ones).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace veltra::update {

struct UpdateSettings {
    std::string manifestURL;
    std::string caFile;     // trusted certificate authorities for the update host; empty: the system's
    std::string publicKey;  // standard base64 of the Ed25519 verification key; empty: signatures are not checked
    std::string currentVersion;
    std::int64_t currentVersionCode = 0;
    std::string platform = "linux-x64";
    std::string cacheDirectory;  // empty: $XDG_CACHE_HOME (else ~/.cache) + "/Veltra/updates"
    std::string executablePath;  // empty: the running executable
    // Installed by the system's package manager (the Debian package), which
    // then updates it: the client makes no update checks of its own.
    bool packageManaged = false;

    std::chrono::milliseconds manifestRequestTimeout{20'000};
    std::chrono::milliseconds manifestClientTimeout{25'000};
    std::chrono::milliseconds downloadTimeout{std::chrono::hours(6)};
    std::chrono::milliseconds progressInterval{300};
    std::chrono::milliseconds schedulerPeriod{std::chrono::hours(1)};
};

// The settings this build was made with (CMake cache variables VELTRA_VERSION,
// VELTRA_VERSION_CODE, VELTRA_MANIFEST_URL, VELTRA_UPDATE_PUBLIC_KEY), and
// whether the running executable came with the package marker.
UpdateSettings buildUpdateSettings();

// The marker that the Debian package installs, and `cmake --install` does
// not, as the executable finds it: relative to its own directory.
std::string packageMarkerFor(const std::string& executable);
// True when the marker lies beside the executable of that path.
bool installedByPackageManager(const std::string& executable);

// "Veltra/<version> (linux/amd64)".
std::string userAgent(const UpdateSettings& settings);

}  // namespace veltra::update
