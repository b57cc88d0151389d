#pragma once

#include <QString>
#include <exception>

enum class LinkKind { Connect, Send, Receive, General };

// The text shown to the user for a link failure of this kind.
QString linkFailureMessage(LinkKind kind);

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
