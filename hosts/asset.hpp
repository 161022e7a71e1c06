// Files compiled into the executable: the page (frontend/dist), the bridge
// script shared by the hosts and the host's own transport for it. Paths are
// absolute URL paths ("/index.html").
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "common/embedded_files.hpp"

namespace veltra {

struct Asset {
    std::string_view bytes;
    std::string_view contentType;
};

// The Content-Security-Policy sent with the page: it runs only its own files
// and reaches nothing outside its own origin. Inline scripts stay allowed for
// the page's small boot-error script.
inline constexpr std::string_view kPageContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; frame-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

// The embedded directories an executable links: the page's files, the
// bridge script shared by the hosts ("page-bridge.js") and the transport of
// the host it was built with ("page-transport.js").
std::span<const EmbeddedFile> pageFiles();
std::span<const EmbeddedFile> bridgeFiles();
std::span<const EmbeddedFile> transportFiles();

// The help document's files: only veltra-web embeds them (it serves them
// under "/help/"); the desktop window opens the installed copy.
std::span<const EmbeddedFile> helpDocumentFiles();

// The file of an embedded table at an absolute URL path ("/index.html").
std::optional<Asset> findEmbeddedAsset(std::span<const EmbeddedFile> files, std::string_view path);

// What a host serves for a request path: "/page-bridge.js" is the host's
// transport followed by the shared bridge, anything else the page's file;
// "/" is the index page.
std::optional<Asset> findServedAsset(std::string_view path);

}  // namespace veltra
