#include "app/TrelvanixProgramm.h"

// The one application object.
CTrelvanixProgramm theApp;

int main(int argc, char** argv) {
    // Before anything else, before any thread starts: a termination signal
    // during the start-up is held until the main window can close.
    AfxBlockTerminationSignals();
    return AfxWinMain(argc, argv);
}
