// Must not build: the simulated instrument answers as the instrument does, so it shares no code
// with the program that talks to it.
#include "link/ClientSocket.h"
