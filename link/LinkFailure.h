#pragma once

#include <QString>
#include <exception>

enum class LinkKind { Connect, Send, Receive, General };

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
    explicit LinkFailure(LinkKind kind) noexcept
        : m_kind(kind)
    { }
    LinkKind kind() const noexcept { return m_kind; }
    const char* what() const noexcept override;

private:
    LinkKind m_kind;
};
