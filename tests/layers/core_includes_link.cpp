// Must not build: core/ is the bottom layer.
#include "link/ClientSocket.h"
