#pragma once

// The whole program: start-up, login loop, main window, shutdown. Returns the exit status.
int runDaradorirav(int argc, char **argv);
