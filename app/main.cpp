#include "app/TrelvanixProgramm.h"

// The one application object.
CTrelvanixProgramm theApp;

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
