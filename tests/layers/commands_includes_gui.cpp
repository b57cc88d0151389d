// Must not build: what the instrument is asked needs no window.
#include "gui/MessageBox.h"
