// The refresh timer switch: on and off, and "on" again never restarts the interval.
#include "app/TTimer.h"

#include <gtest/gtest.h>
#include <QTest>

#include "tests/app/WindowFixture.h"

namespace {

TEST(TTimer, StartsOffAndSwitchesOnAndOff) {
    TTimer timer(5000);
    EXPECT_FALSE(TimerOf(timer).isActive());
    EXPECT_EQ(TimerOf(timer).interval(), 5000);
    timer.SetEnabled(true);
    EXPECT_TRUE(TimerOf(timer).isActive());
    timer.SetEnabled(false);
    EXPECT_FALSE(TimerOf(timer).isActive());
    EXPECT_EQ(TimerOf(timer).remainingTime(), -1);
}

TEST(TTimer, SwitchingOnWhileOnKeepsTheRunningInterval) {
    TTimer timer(5000);
    timer.SetEnabled(true);
    QTest::qWait(1000);
    timer.SetEnabled(true);
    // A restart would put the next event a whole interval away again.
    EXPECT_LE(TimerOf(timer).remainingTime(), 4500);
}

TEST(TTimer, SwitchingOnAfterOffStartsAFreshInterval) {
    TTimer timer(5000);
    timer.SetEnabled(true);
    QTest::qWait(1000);
    timer.SetEnabled(false);
    timer.SetEnabled(true);
    EXPECT_GT(TimerOf(timer).remainingTime(), 4500);
}

TEST(TTimer, FiresWhileOn) {
    TTimer timer(20);
    int events = 0;
    QObject::connect(&timer, &TTimer::OnTimer, [&] { ++events; });
    timer.SetEnabled(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return events >= 2; }, 5000));
    timer.SetEnabled(false);
    const int seen = events;
    QTest::qWait(100);
    EXPECT_EQ(events, seen);
}

}  // namespace
