#pragma once

// JUCE's assertions in the tests. The test build of JUCE logs each failed assertion (JUCE's own and
// the project's jassert) instead of passing over it. Every test program installs a check that fails
// the test during which one fired, unless the test holds an ExpectJuceAssertions.
namespace tvtest
{
// Routes JUCE's log through the check and makes every test end with failOnUnexpectedJuceAssertions().
// Called once, by the test main.
void installJuceAssertionCheck();

// Adds a failure to the running test for each unexpected JUCE assertion since the last check (the
// test's start); returns how many there were. Runs at the end of every test.
int failOnUnexpectedJuceAssertions();

// Prints the unexpected assertions that fired outside every test (while JUCE started or shut down);
// returns how many there were. The test main calls it last.
int reportJuceAssertionsOutsideTests();

// A test that expects JUCE to assert holds one of these around the code that asserts, and checks
// count() itself.
class ExpectJuceAssertions
{
public:
    ExpectJuceAssertions();
    ~ExpectJuceAssertions();
    ExpectJuceAssertions (const ExpectJuceAssertions&) = delete;
    ExpectJuceAssertions& operator= (const ExpectJuceAssertions&) = delete;

    // Assertions logged (on any thread) while this allowance was held.
    int count() const;

private:
    int allowedAtStart;
};
} // namespace tvtest
