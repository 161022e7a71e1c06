/*
 * Finds the asset for a path, bridge assets first, with / meaning /index.html.
 */
#include "shell/asset.hpp"

namespace veltra {

std::optional<Asset> findServedAsset(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    if (auto bridge = findBridgeAsset(path)) return bridge;
    return findAsset(path);
}

}  // namespace veltra
