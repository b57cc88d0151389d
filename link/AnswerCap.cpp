#include "link/AnswerCap.h"
#include "link/Targets.h"

namespace AnswerCap {

qsizetype forTarget(QByteArrayView target)
{
    if (target == Targets::Screen)
        return Picture;
    // A reading is one line of values, not a data file, whatever its folder.
    if (target == Targets::Reading)
        return Page;
    if (target.startsWith(Targets::DataFolder))
        return DataFile;
    return Page;
}

} // namespace AnswerCap
