// Must not build: the client is for programs without windows.
#include "gui/MessageBox.h"
