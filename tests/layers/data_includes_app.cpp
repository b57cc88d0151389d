// Must not build: a data window knows no main window.
#include "app/OstrelMain.h"
