// A hook for the tests that interrupt the program at a known moment: when
// the environment variable TRELVANIX_TEST_STEP_FIFO names a FIFO, the
// program stops at each named step, writes the step's name as one line into
// the FIFO (waiting until the test opens it for reading) and then waits
// until the test opens the FIFO for writing and closes it again. Without the
// variable the call does nothing.
#pragma once

void WaitAtTestStep(const char* step);
