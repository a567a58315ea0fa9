// Named steps at which the tests that run the program as a process stop it
// (to kill it at a known moment, for example). The program calls these at
// each such step; as built for users (tools/run.sh, an install) they do
// nothing: their definitions here are empty. The program's test build
// (target trelvanix_test_steps in tests/host/) links tests/host/TestStepFifo.cpp
// in their place: there, when the environment variable
// TRELVANIX_TEST_STEP_FIFO names a FIFO, the program stops at each step,
// writes the step's name as one line into the FIFO (waiting until the test
// opens it for reading) and then waits until the test opens the FIFO for
// writing and closes it again.
#pragma once

void WaitAtTestStep(const char* step);

// Whether a test holds the work that has just reached this step: the work
// ends its turn there and goes on only when the test lets it. The saved
// torrents' load in steps asks it after each restored torrent ("load:
// torrent restored") and after each listed window ("load: window listed");
// held, it posts no next step, and the test's own TXM_LOAD_TORRENTS with
// wParam 1 takes it up again. The alert loop asks it after each alert a
// run handled ("alerts: alert handled"); held, the run ends its turn there
// and the next run takes up the alerts left. The program as built for
// users, and its test build, hold nothing here: only a test program that
// runs the main window in its own process defines this to hold.
bool HeldAtTestStep(const char* step);

// Called once the main window's database connection is up: from then on the
// step "database: torrent row written, not committed" comes inside each
// transaction, right after a torrent's row was written.
void WatchDatabaseTestSteps();
