// Must not build: the link knows no window.
#include "app/OstrelMain.h"
