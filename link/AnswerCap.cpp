#include "link/AnswerCap.h"

namespace AnswerCap {

qsizetype forTarget(QByteArrayView target)
{
    if (target == QByteArrayView("/screen.jpg"))
        return Picture;
    // A reading is one line of values, not a data file, whatever its folder.
    if (target == QByteArrayView("/data/lia.dat"))
        return Page;
    if (target.startsWith(QByteArrayView("/data/")))
        return DataFile;
    return Page;
}

} // namespace AnswerCap
