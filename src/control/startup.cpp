#include "control/startup.h"

int runProgram(int, char**) { return -1; }
bool consoleCtrlHandler(int) { return false; }
const char* buildDate() { return __DATE__; }
