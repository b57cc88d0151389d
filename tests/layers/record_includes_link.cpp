// Must not build: the recorder is given bytes; it knows no link, so no password reaches it.
#include "link/ClientSocket.h"
