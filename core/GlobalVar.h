#pragma once

#include <QByteArray>

// The one record of byte strings that every window shares.
struct TGlobalVar
{
    // Key codes clicked while a key exchange was running, oldest first.
    static inline QByteArray PendingKeys;
    // Every byte the last completed exchange received: status line, headers, blank line, body.
    static inline QByteArray Response;
};
