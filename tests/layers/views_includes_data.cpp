// Must not build: the views know nothing of the data windows.
#include "data/Log.h"
