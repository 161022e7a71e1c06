// The window's first size: a share of the screen it opens on.
#pragma once

#include <optional>
#include <vector>

#include "app/host.hpp"

namespace veltra {

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The screen to fit: the first marked current, else the last marked
// primary, else the first; none for an empty list.
std::optional<Screen> chooseScreen(const std::vector<Screen>& screens);

// 86 % of the width within 700..1280 and 82 % of the height within 420..800,
// in logical pixels (plain pixels where a logical size is not positive);
// none when the screen's size is unknown.
std::optional<WindowSize> initialWindowSize(const Screen& screen);

// Sizes the window to the chosen screen when it can, then centres it.
void fitInitialWindowToScreen(Host& host);

}  // namespace veltra
