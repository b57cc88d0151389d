// Must not build: the widget helpers know no window.
#include "app/OstrelMain.h"
