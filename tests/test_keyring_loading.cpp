// The keyring's library comes with the keyring's first use, not with the program, so a window
// does not wait for it to load. A program of its own that links no libsecret: in the other
// tests the throw-away keyring's helpers load it at start.
#include "link/CredentialStore.h"

#include <QString>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

bool secretLoaded()
{
    void* handle = dlopen("libsecret-1.so.0", RTLD_NOLOAD | RTLD_LAZY);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// As ThrowawayKeyring::home() decides; the keyring of a developer is never asked.
bool throwawayKeyring()
{
    const QString home = qEnvironmentVariable("OSTREL_KEYRING_HOME");
    return !home.isEmpty() && home == qEnvironmentVariable("HOME");
}

} // namespace

TEST(KeyringLibrary, IsLoadedByTheFirstLookupAndNotBefore)
{
    if (!throwawayKeyring())
        GTEST_SKIP() << "needs a throw-away keyring: run under scripts/with-keyring";
    EXPECT_FALSE(secretLoaded());
    EXPECT_EQ(CredentialStore::lookup(QStringLiteral("192.0.2.7"), QStringLiteral("nobody"), 80),
        std::nullopt);
    EXPECT_TRUE(secretLoaded());
    EXPECT_TRUE(CredentialStore::keyringAvailable());
}
