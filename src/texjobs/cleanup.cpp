#include "texjobs/cleanup.h"

int cleanAuxDirectory() { return 0; }
