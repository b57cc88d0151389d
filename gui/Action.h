#pragma once

#include "link/LinkFailure.h"

#include <QObject>

#include <functional>

// Runs the body of one user or timer action (a click, a menu command, a tick, a key
// in an entry box). A link failure goes to the installed link-failure handler
// (TMainForm::ClientSocketError) once; any other exception shows its text in a plain
// message box. Either way the action is abandoned and the program goes on. Nothing
// escapes, so no exception unwinds through Qt's own frames.
void runAction(const std::function<void()>& body) noexcept;

// Runs `body` as one action (runAction) each time `signal` of `sender` fires, while `context`
// lives. Every click, menu command and button of the program is bound this way.
template <typename Sender, typename Signal, typename Body>
void onAction(Sender* sender, Signal signal, QObject* context, Body body)
{
    QObject::connect(sender, signal, context, [body] { runAction(body); });
}

// Shows the text of the exception currently being handled (the default error report).
void reportCurrentException() noexcept;

using LinkFailureHandler = std::function<void(LinkKind)>;
// Installed by the main window for its lifetime; without one a link failure shows its text.
void setLinkFailureHandler(LinkFailureHandler handler);
