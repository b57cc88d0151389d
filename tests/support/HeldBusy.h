#pragma once

#include "link/InstrumentLink.h"

// Holds a link busy for its lifetime, as a key exchange does while it runs: keys sent
// meanwhile queue, as keys clicked during a running key do.
class HeldBusy
{
public:
    explicit HeldBusy(InstrumentLink& link)
        : m_link(link)
    {
        m_link.m_busy = true;
    }
    ~HeldBusy() { m_link.m_busy = false; }
    HeldBusy(const HeldBusy&) = delete;
    HeldBusy& operator=(const HeldBusy&) = delete;

private:
    InstrumentLink& m_link;
};
