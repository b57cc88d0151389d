#pragma once

#include <QString>
#include <exception>

enum class LinkKind { Connect, Send, Receive, General };

// Why an exchange failed, where the socket knows: the system's error (errno), an answer
// longer than the program keeps, the exchange's time limit, or the lookup of a host name:
// no address for it, a failure of the resolver (its code as systemError) or no answer in time.
enum class LinkCause {
    Unknown,
    System,
    TooLong,
    TimeLimit,
    NoSuchName,
    NameLookup,
    LookupTimeLimit
};

// The text shown to the user for a link failure of this kind.
QString linkFailureMessage(LinkKind kind);

// What a user reads for the other outcomes of the link, the same in the windows and in
// ostrel (typos included: they are the program's own words).
namespace LinkText {
// The instrument answered "no_authentication".
QString notLoggedIn();
// The login met a link failure.
QString noServer();
// The instrument answered "busy" to every poll for 30 s after a key.
QString stayedBusy();
} // namespace LinkText

// A failed exchange. Carries its kind to the action's guard, which hands it to
// TMainForm::ClientSocketError exactly once (the login catches its own).
class LinkFailure : public std::exception
{
public:
    explicit LinkFailure(
        LinkKind kind, LinkCause cause = LinkCause::Unknown, int systemError = 0) noexcept
        : m_kind(kind)
        , m_cause(cause)
        , m_systemError(systemError)
    { }
    LinkKind kind() const noexcept { return m_kind; }
    LinkCause cause() const noexcept { return m_cause; }
    // The errno value when cause() is System; the resolver's code when it is NameLookup; the
    // lookup's wait in milliseconds when it is LookupTimeLimit.
    int systemError() const noexcept { return m_systemError; }
    const char* what() const noexcept override;

private:
    LinkKind m_kind;
    LinkCause m_cause;
    int m_systemError;
};

// Why the exchange failed, in a user's words ("connection reset by peer", "the answer is
// longer than the program keeps"); empty when the socket did not know.
QString linkFailureReason(const LinkFailure& failure);
