#include "app/startup.h"

int runDaradorirav(int, char **) { return 0; }
