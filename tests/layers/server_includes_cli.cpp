// Must not build: the server and ostrel are siblings on the client; neither borrows from the other.
#include "cli/Password.h"
