#pragma once

#include <QPixmap>

// The picture `name` from the program's resources ("bar" for bar.png). On a screen with
// more than one pixel per point it is name@2x.png where there is one, marked as such, so
// it is drawn with real pixels instead of blown up or shrunk. Qt does this by itself for
// icons only.
QPixmap sharpPicture(const char* name);
