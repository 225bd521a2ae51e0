#pragma once
// A watchdog over every test of a test program: a test that runs longer than
// VARNHOLT_TEST_WATCHDOG_SECONDS (100 by default; 0 switches it off) gets the stacks of all the
// process's threads printed, then the process aborts.

namespace vtest {

// Called by the tests' main() after InitGoogleTest.
void InstallTestWatchdog();

}  // namespace vtest
