// Must not build: what the instrument is asked is below the strict client.
#include "client/Session.h"
