#pragma once

// Ignores SIGPIPE and SIGXFSZ for the whole process, so that writing into a pipe whose reader
// has gone, or past the file size limit, fails with EPIPE or EFBIG, which every writer
// reports, instead of ending the program in the middle of a line without a word. Called
// first in main. The programs start no other program, which would inherit the ignoring.
void ignoreWriteSignals();
