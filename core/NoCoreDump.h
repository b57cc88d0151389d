#pragma once

// Makes the process non-dumpable: no core file of it is written, and other processes of
// the same user cannot attach to it or read its memory. It holds the login password.
// Returns false when the system refused.
bool forbidCoreDumps();
