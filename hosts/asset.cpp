#include "hosts/asset.hpp"

#include <string>

namespace veltra {
namespace {

constexpr std::string_view kBridgePath = "/page-bridge.js";

// The transport declares `transport` for the bridge; one strict function
// keeps both out of the page's global scope.
Asset pageBridgeScript() {
    static const std::string script = [] {
        const auto transport = findTransportAsset("/page-transport.js");
        const auto bridge = findBridgeAsset(kBridgePath);
        if (!transport || !bridge) return std::string();
        return "(function () {\n'use strict';\n" + std::string(transport->bytes) + "\n" + std::string(bridge->bytes) +
               "})();\n";
    }();
    return Asset{script, "text/javascript; charset=utf-8"};
}

}  // namespace

std::optional<Asset> findServedAsset(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    if (path == kBridgePath) return pageBridgeScript();
    return findAsset(path);
}

}  // namespace veltra
