// Must not build: the server stands on the client, beside the windows, not on them.
#include "gui/MessageBox.h"
