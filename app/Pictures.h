#pragma once

#include <QIcon>
#include <QPixmap>

// The picture `name` from the program's resources ("bar" for bar.png). On a screen with
// more than one pixel per point it is name@2x.png where there is one, marked as such, so
// it is drawn with real pixels instead of blown up or shrunk. Qt does this by itself for
// icons only.
QPixmap sharpPicture(const char* name);

// The picture `name` as an icon, with name@2x.png where it is drawn at more than its size, as
// an icon loaded from the file draws. The pictures are read when the icon is first drawn, as
// PNG outright: an icon loaded from the file reads them at once and asks every image plugin of
// the system first, which took a good part of the start-up. `name` must outlive the icon.
QIcon pictureIcon(const char* name);
