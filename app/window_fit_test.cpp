/*
 * Checks the screen choice and the size arithmetic as plain functions, then the whole fit against
 * a recording host. Only the last test needs a host, and it reads back the sizes and the centring
 * count recorded there. Where just the choice matters, a screen's width serves as its identity.
 */
#include "app/window_fit.hpp"

#include <gtest/gtest.h>

#include "tests/support/recording_host.hpp"

namespace veltra {
namespace {

// Logical and physical sizes are equal here, so the cases for the fallback build Screen directly.
Screen screen(int w, int h, bool current = false, bool primary = false) { return Screen{w, h, w, h, current, primary}; }

TEST(WindowFit, SizeIsAShareOfTheScreenWithinBounds) {
    struct Case {
        Screen s;
        std::optional<WindowSize> size;
    };
    // 1366x768 lies inside both ranges: 1174.76 and 629.76 are truncated to 1174 and 629. 400x300
    // hits both minimums, which gives a window larger than its screen.
    const std::vector<Case> cases = {
        {screen(1920, 1080), WindowSize{1280, 800}},
        {screen(1366, 768), WindowSize{1174, 629}},
        {screen(800, 600), WindowSize{700, 491}},  // 0.82 * 600 is just below 492
        {screen(3840, 2160), WindowSize{1280, 800}},
        {screen(400, 300), WindowSize{700, 420}},
        {Screen{0, -1, 1600, 900, false, false}, WindowSize{1280, 738}},  // plain pixels stand in
        {Screen{0, 0, 0, 900, false, false}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(initialWindowSize(c.s), c.size) << c.s.width << "x" << c.s.height;
}

TEST(WindowFit, ChoosesTheCurrentScreenElseTheLastPrimaryElseTheFirst) {
    EXPECT_EQ(chooseScreen({screen(1, 1, false, true), screen(2, 2, true, false)})->width, 2);
    EXPECT_EQ(chooseScreen({screen(1, 1, false, true), screen(2, 2, false, true), screen(3, 3)})->width, 2);
    EXPECT_EQ(chooseScreen({screen(1, 1), screen(2, 2)})->width, 1);
    EXPECT_EQ(chooseScreen({screen(1, 1, true), screen(2, 2, true)})->width, 1);
    EXPECT_FALSE(chooseScreen({}).has_value());
}

TEST(WindowFit, AlwaysCentresAndResizesOnlyWithAKnownScreen) {
    testing::RecordingHost host;
    host.screenList = {screen(1366, 768, true)};
    fitInitialWindowToScreen(host);
    EXPECT_EQ(host.sizes, (std::vector<std::pair<int, int>>{{1174, 629}}));
    EXPECT_EQ(host.centred, 1);

    // Without a screen to measure, no size may be set, yet centring must still happen.
    testing::RecordingHost failing;
    failing.screensAvailable = false;
    fitInitialWindowToScreen(failing);
    testing::RecordingHost empty;
    fitInitialWindowToScreen(empty);
    EXPECT_TRUE(failing.sizes.empty());
    EXPECT_TRUE(empty.sizes.empty());
    EXPECT_EQ(failing.centred + empty.centred, 2);
}

}  // namespace
}  // namespace veltra
