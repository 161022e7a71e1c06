/*
 * Picks one of the host's screens, derives a window size from it and hands that to the host. Each
 * stage may yield nothing, and then the resize is skipped without an error. Centring comes last,
 * so that it follows any change of size.
 */
#include "app/window_fit.hpp"

#include <algorithm>

namespace veltra {

std::optional<Screen> chooseScreen(const std::vector<Screen>& screens) {
    if (screens.empty()) return std::nullopt;
    for (const Screen& s : screens) {
        if (s.isCurrent) return s;
    }
    const Screen* primary = nullptr;
    for (const Screen& s : screens) {
        if (s.isPrimary) primary = &s;
    }
    return primary != nullptr ? *primary : screens.front();
}

std::optional<WindowSize> initialWindowSize(const Screen& screen) {
    // Each dimension falls back on its own, so a logical width can be paired with a physical
    // height.
    const int width = screen.width > 0 ? screen.width : screen.physicalWidth;
    const int height = screen.height > 0 ? screen.height : screen.physicalHeight;
    if (width <= 0 || height <= 0) return std::nullopt;
    const int w = static_cast<int>(static_cast<double>(width) * 0.86);
    const int h = static_cast<int>(static_cast<double>(height) * 0.82);
    return WindowSize{std::clamp(w, 700, 1280), std::clamp(h, 420, 800)};
}

void fitInitialWindowToScreen(Host& host) {
    if (auto screens = host.screens(); screens) {
        if (auto screen = chooseScreen(*screens)) {
            if (auto size = initialWindowSize(*screen)) host.setWindowSize(size->width, size->height);
        }
    }
    host.centreWindow();
}

}  // namespace veltra
