#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// How much of an answer the program keeps, by target. A longer answer is a Receive link
// failure: no well-behaved instrument sends one, and a peer that does must not exhaust memory.
namespace AnswerCap {
// The channel page, key, poll, value and login answers (small HTML pages) and a reading.
inline constexpr qsizetype Page = qsizetype { 1 } << 20;
// The display picture (the instrument's, 640 x 468, is far smaller).
inline constexpr qsizetype Picture = qsizetype { 16 } << 20;
// The data files under /data/ (not the reading).
inline constexpr qsizetype DataFile = qsizetype { 256 } << 20;

// The cap for an exchange with this target.
qsizetype forTarget(QByteArrayView target);
} // namespace AnswerCap
