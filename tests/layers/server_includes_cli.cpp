// Must not build: the server stands beside the command line, it does not know it.
#include "cli/Password.h"
