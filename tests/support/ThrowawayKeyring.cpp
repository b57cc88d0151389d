/*
 * Gives a test an empty keyring that it alone uses. The constructor checks that it runs in the
 * harness's home, takes a file lock there and then deletes every item that a libsecret search
 * finds; the destructor gives the lock back. Problems are reported as test failures, not
 * exceptions, and m_ready is set only after each step has succeeded.
 */
#include "support/ThrowawayKeyring.h"

#include <QFile>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <libsecret/secret.h>

namespace {

// An empty attribute table matches every item. A null list can mean no items or a failed search,
// so `*ok` tells them apart. The caller frees the list and its references.
GList* allItems(bool* ok)
{
    GHashTable* noAttributes = g_hash_table_new(g_str_hash, g_str_equal);
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL libsecret would return one match at most.
    GList* items = secret_service_search_sync(nullptr, nullptr, noAttributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr, &error);
    g_hash_table_unref(noAttributes);
    *ok = !error;
    if (error) {
        ADD_FAILURE() << "searching the keyring failed: " << error->message;
        g_error_free(error);
    }
    return items;
}

} // namespace

QString ThrowawayKeyring::home()
{
    // The harness names its home; a HOME elsewhere means the variable leaked from outside.
    const QString home = qEnvironmentVariable("OSTREL_KEYRING_HOME");
    return !home.isEmpty() && home == qEnvironmentVariable("HOME") ? home : QString();
}

int ThrowawayKeyring::itemCount()
{
    bool ok = false;
    GList* items = allItems(&ok);
    const int count = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return ok ? count : -1;
}

ThrowawayKeyring::ThrowawayKeyring()
{
    const QString folder = home();
    if (folder.isEmpty()) {
        ADD_FAILURE() << "no throw-away keyring: run under scripts/with-keyring";
        return;
    }
    // flock waits until any other holder lets go, so test programs that run in parallel take
    // turns. O_CLOEXEC keeps a program started by the test from holding the lock on.
    m_lock = ::open(QFile::encodeName(folder + "/.keyring-test-lock").constData(),
        O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lock < 0 || ::flock(m_lock, LOCK_EX) != 0) {
        ADD_FAILURE() << "cannot lock the throw-away keyring";
        return;
    }

    bool ok = false;
    GList* items = allItems(&ok);
    for (GList* item = items; item; item = item->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, &error)) {
            ADD_FAILURE() << "deleting from the keyring failed: "
                          << (error ? error->message : "no reason given");
            g_clear_error(&error);
            // The loop goes on to the other items, but the keyring no longer counts as ready.
            ok = false;
        }
    }
    g_list_free_full(items, g_object_unref);
    m_ready = ok;
}

ThrowawayKeyring::~ThrowawayKeyring()
{
    // Closing the descriptor releases the lock.
    if (m_lock >= 0)
        ::close(m_lock);
}
