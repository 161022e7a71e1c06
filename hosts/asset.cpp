/*
 * Resolves URL paths to files embedded in the executable, with one exception: the bridge path gets
 * a script joined from two embedded files.
 */
#include "hosts/asset.hpp"

#include <string>

namespace veltra {
namespace {

constexpr std::string_view kBridgePath = "/page-bridge.js";

// The transport declares `transport` for the bridge; one strict function
// keeps both out of the page's global scope.
Asset pageBridgeScript() {
    // Built once, on first use. It is static because the returned Asset only views the bytes,
    // which must outlive the call.
    static const std::string script = [] {
        const auto transport = findEmbeddedFile(transportFiles(), "page-transport.js");
        const auto bridge = findEmbeddedFile(bridgeFiles(), kBridgePath.substr(1));
        // A missing part gives an empty script, still served as an asset rather than as not found.
        if (!transport || !bridge) return std::string();
        return "(function () {\n'use strict';\n" + std::string(transport->bytes) + "\n" + std::string(bridge->bytes) +
               "})();\n";
    }();
    return Asset{script, "text/javascript; charset=utf-8"};
}

}  // namespace

std::optional<Asset> findEmbeddedAsset(std::span<const EmbeddedFile> files, std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    // Embedded names have no leading slash: "/index.html" is looked up as "index.html".
    const auto file = findEmbeddedFile(files, path.substr(1));
    if (!file) return std::nullopt;
    return Asset{file->bytes, file->contentType};
}

std::optional<Asset> findServedAsset(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    if (path == kBridgePath) return pageBridgeScript();
    return findEmbeddedAsset(pageFiles(), path);
}

}  // namespace veltra
