#pragma once

#include <QString>

// Exclusive use, for one test, of the throw-away keyring that scripts/with-keyring provides.
// Test programs that ctest runs side by side share that keyring and the program's one entry
// in it, so every test that stores or reads the password holds one of these for its whole run.
// Outside the harness there is none: such tests skip, and a developer's own keyring is never
// touched.
class ThrowawayKeyring
{
public:
    // The harness's temporary home, or empty when not running inside the harness.
    static QString home();
    // Every item in the keyring, whoever stored it; -1 (and a test failure) when the search
    // fails.
    static int itemCount();

    // Waits until no other test holds the keyring, then empties it. Failures are reported
    // as test failures and leave ready() false.
    ThrowawayKeyring();
    ~ThrowawayKeyring();
    ThrowawayKeyring(const ThrowawayKeyring&) = delete;
    ThrowawayKeyring& operator=(const ThrowawayKeyring&) = delete;

    bool ready() const { return m_ready; }

private:
    int m_lock = -1;
    bool m_ready = false;
};
