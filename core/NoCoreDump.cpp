/*
 * Clears the process's dumpable flag through prctl and reports whether that worked.
 */
#include "core/NoCoreDump.h"

#include <sys/prctl.h>

bool forbidCoreDumps() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }
