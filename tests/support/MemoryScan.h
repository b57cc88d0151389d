#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

// How often `prefix` followed by the text's characters (as 8-bit bytes) lies in this
// process's anonymous memory: heap, stacks and other private mappings, freed memory included.
// The text is compared character by character, so the search makes no 8-bit copy of it; the
// search's own buffer is skipped. -1 when the memory cannot be read.
int copiesInMemory(const QByteArray& prefix, const QString& text);

// An instrument in a child process (so its copy of a request is not in this one) that takes
// one connection, reads one request and answers `answer`; it exits 0 when it did. Returns its
// loopback port, 0 when it could not start. Wait for `*child` with waitpid.
quint16 forkInstrument(const char* answer, pid_t* child);
