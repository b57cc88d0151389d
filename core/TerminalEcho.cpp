/*
 * Saves the terminal's settings, routes four ending signals to a handler, then turns the echo off;
 * the destructor undoes this in reverse. Handler and guard share file-wide state, so a second
 * guard would overwrite the first's.
 */
#include "core/TerminalEcho.h"

#include <array>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal's settings while the echo is off, for a signal that ends the process meanwhile.
termios normalTerminal {};
volatile std::sig_atomic_t echoIsOff = 0;

constexpr std::array endingSignals { SIGINT, SIGTERM, SIGHUP, SIGQUIT };
std::array<struct sigaction, endingSignals.size()> before {};

void restoreEchoAndEnd(int signal)
{
    if (echoIsOff)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &normalTerminal);
    std::signal(signal, SIG_DFL);
    // The signal is blocked while its handler runs, so the default action ends the process on
    // return.
    std::raise(signal);
}

} // namespace

EchoOff::EchoOff()
{
    if (::tcgetattr(STDIN_FILENO, &normalTerminal) != 0)
        return;
    termios quiet = normalTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    struct sigaction restore
    {
    };
    restore.sa_handler = restoreEchoAndEnd;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < endingSignals.size(); ++i)
        ::sigaction(endingSignals[i], &restore, &before[i]);
    // Set before the echo goes off, so a signal landing between the two steps still restores it.
    echoIsOff = 1;
    m_off = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
}

EchoOff::~EchoOff()
{
    if (!echoIsOff)
        return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &normalTerminal);
    echoIsOff = 0;
    for (std::size_t i = 0; i < endingSignals.size(); ++i)
        ::sigaction(endingSignals[i], &before[i], nullptr);
    (void)!::write(STDERR_FILENO, "\n", 1);
}
