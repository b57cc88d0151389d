// Must not build: the client serves the command line, it does not know it.
#include "cli/Password.h"
