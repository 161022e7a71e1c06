#include "hosts/web/stop_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace veltra::web {
namespace {

using namespace std::chrono_literals;

// Each case runs in a child process of its own (a death test), which sends
// itself the signal at the point named.
class StopSignalsDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StopSignalsDeathTest, DuringAStartUpThatNeverEndsASignalEndsTheProcess) {
    EXPECT_EXIT(
        {
            StopSignals signals;
            ::kill(::getpid(), SIGTERM);
            for (;;) std::this_thread::sleep_for(1s);  // a start-up blocked for good
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(StopSignalsDeathTest, WhileRunningTheFirstSignalStopsTheHostAndASecondEndsItsShutDown) {
    EXPECT_EXIT(
        {
            StopSignals signals;
            std::atomic<bool> stopRequested{false};
            signals.running([&] { stopRequested = true; });
            ::kill(::getpid(), SIGINT);
            while (!stopRequested) std::this_thread::sleep_for(10ms);
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            StopSignals signals;
            signals.running([] {});
            signals.stopping();
            ::kill(::getpid(), SIGTERM);
            for (;;) std::this_thread::sleep_for(1s);  // a shut-down that hangs
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace veltra::web
