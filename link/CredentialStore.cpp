#include "link/CredentialStore.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QtGlobal>

#include <dlfcn.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <mutex>

Q_LOGGING_CATEGORY(keyringLog, "ostrel.keyring")

namespace {

// libsecret, with the GIO and GObject it brings, is loaded on the keyring's first use rather
// than with the program: the first window has no need of it, and loading it took a tenth of
// the time to that window. GLib itself comes with Qt. Without the library the store stays in
// memory, as without a Secret Service.
struct SecretLibrary
{
#define OSTREL_SECRET_FUNCTIONS(F)                                                                 \
    F(g_bus_get_sync)                                                                              \
    F(g_dbus_connection_set_exit_on_close)                                                         \
    F(g_object_unref)                                                                              \
    F(g_type_check_instance_is_a)                                                                  \
    F(secret_item_get_type)                                                                        \
    F(secret_item_delete_sync)                                                                     \
    F(secret_password_searchv_sync)                                                                \
    F(secret_password_storev_binary_sync)                                                          \
    F(secret_retrievable_get_attributes)                                                           \
    F(secret_retrievable_retrieve_secret_sync)                                                     \
    F(secret_value_get)                                                                            \
    F(secret_value_new)                                                                            \
    F(secret_value_unref)
#define OSTREL_SECRET_MEMBER(name) decltype(&::name) name = nullptr;
    OSTREL_SECRET_FUNCTIONS(OSTREL_SECRET_MEMBER)
#undef OSTREL_SECRET_MEMBER
    bool loaded = false;
};

const SecretLibrary& secret()
{
    static const SecretLibrary library = [] {
        SecretLibrary l;
        // Never unloaded: GObject types cannot be unregistered.
        void* handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return l;
        bool all = true;
#define OSTREL_SECRET_RESOLVE(name)                                                                \
    l.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                            \
    all = all && l.name;
        OSTREL_SECRET_FUNCTIONS(OSTREL_SECRET_RESOLVE)
#undef OSTREL_SECRET_RESOLVE
        l.loaded = all;
        return l;
    }();
    return library;
}
#undef OSTREL_SECRET_FUNCTIONS

// Attributes are stored unencrypted: they only name the entry and never hold the secret.
// libsecret adds the schema name ("xdg:schema") to the attributes and matches on it.
const SecretSchema loginSchema = {
    "org.ostrelremote.Login",
    SECRET_SCHEMA_NONE,
    {
        { "purpose", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { "address", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { "user", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { "port", SECRET_SCHEMA_ATTRIBUTE_STRING },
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
const char* const addressAttribute = "address";
const char* const userAttribute = "user";
const char* const portAttribute = "port";
const char* const purposeValue = "instrument-login";
const char* const entryLabel = "OstrelRemote instrument login";
const char* const contentType = "text/plain";

struct StoreState
{
    // Links of several threads may ask at once (the Python module runs one per thread).
    std::mutex lock;
    // Sticky for the run: once no Secret Service answered, every call stays in memory, so a
    // password the user was told is not remembered never turns up in a keyring later.
    bool keyringAvailable = true;
    // Only used while keyringAvailable is false; lives in this process and nowhere else.
    std::vector<CredentialStore::StoredLogin> memoryLogins;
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
        qCWarning(keyringLog,
            "No Secret Service (%s): the login password is kept for this run only", why);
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
    if (!secret().loaded) {
        noteUnavailable("libsecret-1.so.0 could not be loaded");
        return false;
    }
    GError* error = nullptr;
    s.sessionBus = secret().g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!s.sessionBus) {
        noteUnavailable(error, "session bus unreachable");
        return false;
    }
    // GLib ends the whole process when the shared session bus connection closes; a lost bus
    // must only cost the keyring, not the user's unsaved work.
    secret().g_dbus_connection_set_exit_on_close(s.sessionBus, FALSE);
    return true;
}

// The entries of the program's own, bound or not; with an address and user, only theirs.
// nullptr when the search fails. With loadSecrets, the secrets come along (unlocking if need
// be), and a failed search makes the store memory-only as any failed read does.
GList* ownEntries(bool loadSecrets, bool* ok, const QByteArray* address = nullptr,
    const QByteArray* user = nullptr)
{
    int flags = SECRET_SEARCH_ALL;
    if (loadSecrets)
        flags |= SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS;
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(
        attributes, const_cast<char*>(purposeAttribute), const_cast<char*>(purposeValue));
    if (address && user) {
        g_hash_table_insert(attributes, const_cast<char*>(addressAttribute),
            const_cast<char*>(address->constData()));
        g_hash_table_insert(
            attributes, const_cast<char*>(userAttribute), const_cast<char*>(user->constData()));
    }
    GError* error = nullptr;
    GList* entries = secret().secret_password_searchv_sync(
        &loginSchema, attributes, static_cast<SecretSearchFlags>(flags), nullptr, &error);
    g_hash_table_unref(attributes);
    *ok = !error;
    if (error) {
        g_list_free_full(entries, secret().g_object_unref);
        if (loadSecrets) {
            noteUnavailable(error, "search failed");
        } else {
            // Only the tidying after a store: the keyring itself has just answered.
            qCWarning(keyringLog, "Could not list the logins in the keyring: %s",
                error->message ? error->message : "no reason given");
            g_error_free(error);
        }
        return nullptr;
    }
    return entries;
}

// The address, user and port an entry was saved for; false for an entry that names no
// address and user, or a port that is no port.
bool bindingOf(SecretRetrievable* entry, CredentialStore::StoredLogin* login)
{
    GHashTable* attributes = secret().secret_retrievable_get_attributes(entry);
    if (!attributes)
        return false;
    const auto* a = static_cast<const gchar*>(g_hash_table_lookup(attributes, addressAttribute));
    const auto* u = static_cast<const gchar*>(g_hash_table_lookup(attributes, userAttribute));
    const auto* p = static_cast<const gchar*>(g_hash_table_lookup(attributes, portAttribute));
    bool bound = a && u;
    quint16 port = CredentialStore::DefaultPort;
    if (p) {
        bool numeric = false;
        const uint value = QByteArray(p).toUInt(&numeric);
        bound = bound && numeric && value >= 1 && value <= 65535
            && QByteArray::number(value) == QByteArray(p);
        port = static_cast<quint16>(value);
    }
    if (bound) {
        login->address = QString::fromUtf8(a);
        login->user = QString::fromUtf8(u);
        login->port = port;
    }
    g_hash_table_unref(attributes);
    return bound;
}

// The entry's password; false when it could not be read.
bool secretOf(SecretRetrievable* entry, QString* password)
{
    GError* error = nullptr;
    SecretValue* value = secret().secret_retrievable_retrieve_secret_sync(entry, nullptr, &error);
    if (error) {
        g_clear_error(&error);
        if (value)
            secret().secret_value_unref(value);
        return false;
    }
    if (!value)
        return false;
    // The binary form carries an explicit length, so the password comes back whole even with
    // a NUL in it.
    gsize length = 0;
    const gchar* bytes = secret().secret_value_get(value, &length);
    *password = QString::fromUtf8(bytes, qsizetype(length));
    secret().secret_value_unref(value);
    return true;
}

// Bound logins with their passwords: every one, or those of one address and user.
std::optional<std::vector<CredentialStore::StoredLogin>> readLogins(
    const QByteArray* address = nullptr, const QByteArray* user = nullptr)
{
    bool ok = false;
    GList* entries = ownEntries(true, &ok, address, user);
    if (!ok)
        return std::nullopt;
    std::vector<CredentialStore::StoredLogin> logins;
    for (GList* it = entries; it; it = it->next) {
        auto* entry = static_cast<SecretRetrievable*>(it->data);
        CredentialStore::StoredLogin login;
        if (bindingOf(entry, &login) && secretOf(entry, &login.password))
            logins.push_back(std::move(login));
    }
    g_list_free_full(entries, secret().g_object_unref);
    return logins;
}

// Removes the entries that the login just stored replaces: one of the same address and user
// that names no port (port 80 before ports were bound), and unbound entries of older
// versions. Entries of other addresses, users and ports stay.
void removeReplacedEntries(const CredentialStore::StoredLogin& stored)
{
    bool ok = false;
    GList* entries = ownEntries(false, &ok);
    for (GList* it = entries; it; it = it->next) {
        auto* entry = static_cast<SecretRetrievable*>(it->data);
        GHashTable* attributes = secret().secret_retrievable_get_attributes(entry);
        const bool namesPort
            = attributes && g_hash_table_lookup(attributes, portAttribute) != nullptr;
        if (attributes)
            g_hash_table_unref(attributes);
        CredentialStore::StoredLogin login;
        const bool bound = bindingOf(entry, &login);
        const bool replaced
            = !bound || (!namesPort && login.isFor(stored.address, stored.user, stored.port));
        if (!replaced
            || !secret().g_type_check_instance_is_a(
                reinterpret_cast<GTypeInstance*>(entry), secret().secret_item_get_type()))
            continue;
        GError* error = nullptr;
        if (!secret().secret_item_delete_sync(
                reinterpret_cast<SecretItem*>(entry), nullptr, &error)) {
            qCWarning(keyringLog, "Could not remove an earlier login from the keyring: %s",
                error && error->message ? error->message : "no reason given");
            g_clear_error(&error);
        }
    }
    g_list_free_full(entries, secret().g_object_unref);
}

} // namespace

namespace CredentialStore {

std::vector<StoredLogin> storedLogins()
{
    StoreState& s = state();
    const std::lock_guard hold(s.lock);
    if (reachSessionBus()) {
        if (std::optional<std::vector<StoredLogin>> logins = readLogins())
            return std::move(*logins);
    }
    return s.memoryLogins;
}

std::optional<QString> lookup(const QString& address, const QString& user, quint16 port)
{
    StoreState& s = state();
    const std::lock_guard hold(s.lock);
    std::vector<StoredLogin> logins;
    if (reachSessionBus()) {
        // Only this address's and user's entries are unlocked and read.
        const QByteArray a = address.toUtf8();
        const QByteArray u = user.toUtf8();
        if (std::optional<std::vector<StoredLogin>> found = readLogins(&a, &u))
            logins = std::move(*found);
        else
            logins = s.memoryLogins;
    } else {
        logins = s.memoryLogins;
    }
    for (const StoredLogin& login : logins)
        if (login.isFor(address, user, port))
            return login.password;
    return std::nullopt;
}

Backend store(const StoredLogin& login)
{
    StoreState& s = state();
    const std::lock_guard hold(s.lock);
    if (reachSessionBus()) {
        QByteArray utf8 = login.password.toUtf8();
        SecretValue* value = secret().secret_value_new(utf8.constData(), utf8.size(), contentType);
        utf8.fill('\0');
        const QByteArray address = login.address.toUtf8();
        const QByteArray user = login.user.toUtf8();
        const QByteArray port = QByteArray::number(login.port);
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(
            attributes, const_cast<char*>(purposeAttribute), const_cast<char*>(purposeValue));
        g_hash_table_insert(attributes, const_cast<char*>(addressAttribute),
            const_cast<char*>(address.constData()));
        g_hash_table_insert(
            attributes, const_cast<char*>(userAttribute), const_cast<char*>(user.constData()));
        g_hash_table_insert(
            attributes, const_cast<char*>(portAttribute), const_cast<char*>(port.constData()));
        GError* error = nullptr;
        // An entry with the same attributes is replaced; no other is touched.
        const gboolean storedOk = secret().secret_password_storev_binary_sync(&loginSchema,
            attributes, SECRET_COLLECTION_DEFAULT, entryLabel, value, nullptr, &error);
        g_hash_table_unref(attributes);
        secret().secret_value_unref(value);
        if (storedOk && !error) {
            removeReplacedEntries(login);
            return Backend::Keyring;
        }
        // A refused unlock prompt ends here without an error.
        noteUnavailable(error, "store refused");
    }
    std::erase_if(s.memoryLogins, [&login](const StoredLogin& earlier) {
        return earlier.isFor(login.address, login.user, login.port);
    });
    s.memoryLogins.push_back(login);
    return Backend::MemoryOnly;
}

bool keyringAvailable()
{
    StoreState& s = state();
    const std::lock_guard hold(s.lock);
    return s.keyringAvailable;
}

} // namespace CredentialStore
