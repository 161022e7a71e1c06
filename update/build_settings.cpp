// Compiled with the build's settings as definitions (see CMakeLists.txt).
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "common/decimal.hpp"
#include "update/settings.hpp"

namespace veltra::update {

UpdateSettings buildUpdateSettings() {
    UpdateSettings s;
    s.manifestURL = VELTRA_MANIFEST_URL;
    s.publicKey = VELTRA_UPDATE_PUBLIC_KEY;
    s.currentVersion = VELTRA_VERSION;
    s.currentVersionCode = decimalOrZero(VELTRA_VERSION_CODE);
    std::error_code ec;
    // The link names the running binary, whatever argv or the working directory say. When it
    // cannot be read, ec is set and the client counts as not package-managed.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    s.packageManaged = !ec && installedByPackageManager(executable.string());
    return s;
}

// The join is purely textual: /usr/bin/veltra with ../share/veltra/package-manager gives
// /usr/share/veltra/package-manager, and no symbolic link is resolved.
std::string packageMarkerFor(const std::string& executable) {
    return (std::filesystem::path(executable).parent_path() / VELTRA_PACKAGE_MARKER_FROM_BINDIR)
        .lexically_normal()
        .string();
}

bool installedByPackageManager(const std::string& executable) {
    struct stat st {};
    // A missing or unreachable marker, or a directory of that name, means no.
    return ::stat(packageMarkerFor(executable).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string userAgent(const UpdateSettings& settings) { return "Veltra/" + settings.currentVersion + " (linux/amd64)"; }

}  // namespace veltra::update
