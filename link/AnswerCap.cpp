#include "link/AnswerCap.h"

namespace AnswerCap {

qsizetype forTarget(QByteArrayView target)
{
    if (target == QByteArrayView("/screen.jpg"))
        return Picture;
    if (target.startsWith(QByteArrayView("/data/")))
        return DataFile;
    return Page;
}

} // namespace AnswerCap
