/*
 * Supplies the program's entry point, which hands control to runProgram.
 */
#include "control/startup.h"
#include "platform/entry.h"

PK_DEFINE_ENTRY(runProgram)
