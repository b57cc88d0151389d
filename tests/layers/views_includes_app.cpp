// Must not build: a view knows no main window.
#include "app/OstrelMain.h"
