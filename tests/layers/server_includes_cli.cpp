// Must not build: the server stands beside the command line, on the client.
#include "cli/Password.h"
