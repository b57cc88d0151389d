// Builds: a link/ file sees its own folder and the core below it.
#include "core/Clock.h"
#include "link/ClientSocket.h"
