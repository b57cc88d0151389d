// Must not build: the server has no windows.
#include "gui/MessageBox.h"
