#pragma once

// The echo of the terminal that standard input is, off while a password is typed: back on
// when the guard goes, and on every way out meanwhile, a signal that ends the process (Ctrl+C,
// SIGTERM, SIGHUP, SIGQUIT) included, so it never stays off in the user's shell. One at a time.
class EchoOff
{
public:
    EchoOff();
    // Turns the echo on again and ends the line the typing stood on.
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    // Whether the echo is off: false when standard input is no terminal or refused.
    bool off() const { return m_off; }

private:
    bool m_off = false;
};
