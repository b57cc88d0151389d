#include "link/CredentialStore.h"

#include <QByteArray>
#include <QtGlobal>

#include <gio/gio.h>
#include <libsecret/secret.h>

namespace {

// Attributes are stored unencrypted: they only name the entry and never hold the secret.
// libsecret adds the schema name ("xdg:schema") to the attributes and matches on it.
const SecretSchema loginSchema = {
    "org.ostrelremote.Login",
    SECRET_SCHEMA_NONE,
    {
        { "purpose", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const char* const purposeAttribute = "purpose";
const char* const purposeValue = "instrument-login";
const char* const entryLabel = "OstrelRemote instrument login";
const char* const contentType = "text/plain";

struct StoreState
{
    // Sticky for the run: once no Secret Service answered, every call stays in memory, so a
    // password the user was told is not remembered never turns up in a keyring later.
    bool keyringAvailable = true;
    // Only used while keyringAvailable is false; lives in this process and nowhere else.
    std::optional<QString> memoryPassword;
    // The shared session bus connection, held for the run once reached.
    GDBusConnection* sessionBus = nullptr;
};

StoreState& state()
{
    static StoreState s;
    return s;
}

void noteUnavailable(const char* why)
{
    StoreState& s = state();
    if (s.keyringAvailable)
        qWarning("No Secret Service (%s): the login password is kept for this run only", why);
    s.keyringAvailable = false;
}

void noteUnavailable(GError* error, const char* fallback)
{
    noteUnavailable(error && error->message ? error->message : fallback);
    if (error)
        g_error_free(error);
}

// Whether a session bus address is known without autolaunching one. With neither the
// variable nor $XDG_RUNTIME_DIR/bus, GLib would spawn dbus-launch against the X display from
// inside this blocking call; a keyring reached on such a private bus is not the desktop's.
bool sessionBusAddressKnown()
{
    const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    gchar* path = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    const bool exists = g_file_test(path, G_FILE_TEST_EXISTS);
    g_free(path);
    return exists;
}

// Reaches the session bus once per run. False (and the store goes memory-only) when there is
// none.
bool reachSessionBus()
{
    StoreState& s = state();
    if (!s.keyringAvailable)
        return false;
    if (s.sessionBus)
        return true;
    if (!sessionBusAddressKnown()) {
        noteUnavailable("no session bus");
        return false;
    }
    GError* error = nullptr;
    s.sessionBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!s.sessionBus) {
        noteUnavailable(error, "session bus unreachable");
        return false;
    }
    // GLib ends the whole process when the shared session bus connection closes; a lost bus
    // must only cost the keyring, not the user's unsaved work.
    g_dbus_connection_set_exit_on_close(s.sessionBus, FALSE);
    return true;
}

} // namespace

namespace CredentialStore {

std::optional<QString> lookup()
{
    StoreState& s = state();
    if (!reachSessionBus())
        return s.memoryPassword;

    // The binary form carries an explicit length, so the password comes back whole even
    // with a NUL in it.
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        &loginSchema, nullptr, &error, purposeAttribute, purposeValue, nullptr);
    if (error) {
        if (value)
            secret_value_unref(value);
        noteUnavailable(error, "lookup failed");
        return s.memoryPassword;
    }
    if (!value)
        return std::nullopt;

    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    const QString password = QString::fromUtf8(bytes, qsizetype(length));
    secret_value_unref(value);
    return password;
}

Backend store(const QString& password)
{
    StoreState& s = state();
    if (reachSessionBus()) {
        QByteArray utf8 = password.toUtf8();
        SecretValue* value = secret_value_new(utf8.constData(), utf8.size(), contentType);
        utf8.fill('\0');
        GError* error = nullptr;
        const gboolean stored
            = secret_password_store_binary_sync(&loginSchema, SECRET_COLLECTION_DEFAULT, entryLabel,
                value, nullptr, &error, purposeAttribute, purposeValue, nullptr);
        secret_value_unref(value);
        if (stored && !error)
            return Backend::Keyring;
        // A refused unlock prompt ends here without an error.
        noteUnavailable(error, "store refused");
    }
    s.memoryPassword = password;
    return Backend::MemoryOnly;
}

bool keyringAvailable() { return state().keyringAvailable; }

} // namespace CredentialStore
