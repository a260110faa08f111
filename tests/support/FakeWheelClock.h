#pragma once

// The wheel clock under a test's hand while it lives: wheelclock::now returns current (in
// milliseconds, 1e6 at the start of the scope), which the test moves; the framework's clock comes
// back at the end of the scope.

#include "editor/widgets/MainKnobs.h"

namespace tvtest
{
struct FakeWheelClock
{
    FakeWheelClock()
    {
        current = 1.0e6;
        wheelclock::now = [] { return current; };
    }
    ~FakeWheelClock() { wheelclock::now = original; }

    FakeWheelClock (const FakeWheelClock&) = delete;
    FakeWheelClock& operator= (const FakeWheelClock&) = delete;

    static inline double current = 1.0e6;
    double (*const original)() = wheelclock::now;
};
} // namespace tvtest
