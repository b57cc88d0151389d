// Must not build: the link has no widgets.
#include "gui/MessageBox.h"
