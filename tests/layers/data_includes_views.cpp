// Must not build: the data windows know nothing of the views.
#include "views/AutoRefresh.h"
