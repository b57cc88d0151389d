// Must not build: the server has no windows, and needs none of theirs.
#include "gui/MessageBox.h"
