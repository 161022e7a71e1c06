// Compiled with the build's settings as definitions (see CMakeLists.txt).
#include "common/decimal.hpp"
#include "update/settings.hpp"

namespace veltra::update {

UpdateSettings buildUpdateSettings() {
    UpdateSettings s;
    s.manifestURL = VELTRA_MANIFEST_URL;
    s.publicKey = VELTRA_UPDATE_PUBLIC_KEY;
    s.currentVersion = VELTRA_VERSION;
    s.currentVersionCode = decimalOrZero(VELTRA_VERSION_CODE);
    return s;
}

std::string userAgent(const UpdateSettings& settings) {
    return "Veltra/" + settings.currentVersion + " (linux/amd64)";
}

}  // namespace veltra::update
