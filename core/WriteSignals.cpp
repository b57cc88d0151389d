/*
 * Installs one SIG_IGN action for both signals, keeping no earlier disposition to restore.
 */
#include "core/WriteSignals.h"

#include <csignal>

void ignoreWriteSignals()
{
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}
