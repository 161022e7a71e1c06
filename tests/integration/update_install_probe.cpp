// Stands in for the client at installation: stages the package for the
// given executable, starts the installer and exits, as the client quits.
//   update_install_probe CACHE_DIR PACKAGE.zip EXECUTABLE
#include <cstdio>

#include "update/install.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: update_install_probe CACHE_DIR PACKAGE.zip EXECUTABLE\n");
        return 2;
    }
    veltra::update::UpdateSettings settings;
    settings.cacheDirectory = argv[1];
    settings.executablePath = argv[3];
    const veltra::Status launched = veltra::update::prepareAndLaunchUpdate(settings, {{}, argv[2]});
    if (!launched) {
        std::fprintf(stderr, "%s\n", launched.error().message().c_str());
        return 1;
    }
    return 0;
}
