#pragma once

#include "commands/AnswerCheck.h"
#include "link/LinkFailure.h"

#include <QString>
#include <exception>

// How a strict call of the instrument ended when it did not give what was asked: one outcome
// and the text a user reads for it. Each front end maps the outcome to its own (an exit
// status, an exception class) and shows the text.
class ClientError : public std::exception
{
public:
    enum class Outcome {
        Link, // the exchange failed: kind() and cause() say where and why
        NotLoggedIn, // "not logged in" after a login, or no password to log in with
        LoginRefused, // the instrument refused the user or password
        StayedBusy, // "busy" for 30 s after a key
        MissingDataFile, // no such data file on the instrument
        BadAnswer, // an answer that does not count: fault() says what it lacked
        ArgumentRefused, // an argument the instrument cannot be sent; nothing was sent
    };

    ClientError(Outcome outcome, QString text)
        : m_outcome(outcome)
        , m_text(std::move(text))
    { }
    // A link failure of `failure`'s kind shown as `text`, its cause at `where`.
    static ClientError link(const LinkFailure& failure, QString text, const QString& where);
    // An answer from `where` refused for `fault` (not Fault::None).
    static ClientError badAnswer(AnswerCheck::Fault fault, const QString& where);

    Outcome outcome() const noexcept { return m_outcome; }
    // The program's text for the outcome ("Socket raised Receive-Exception!").
    const QString& text() const noexcept { return m_text; }
    // For Link: the kind of the failure.
    LinkKind kind() const noexcept { return m_kind; }
    // For Link: where and why as far as the socket knows ("127.0.0.1:80: connection reset by
    // peer"); empty when it does not know.
    const QString& cause() const noexcept { return m_cause; }
    // For BadAnswer: what the answer lacked.
    AnswerCheck::Fault fault() const noexcept { return m_fault; }
    // The text with the cause behind it, where there is one:
    // "Socket raised Receive-Exception! (127.0.0.1:80: connection reset by peer)".
    QString textWithCause() const;
    const char* what() const noexcept override { return "instrument call failed"; }

private:
    Outcome m_outcome;
    QString m_text;
    LinkKind m_kind = LinkKind::General;
    QString m_cause;
    AnswerCheck::Fault m_fault = AnswerCheck::Fault::None;
};
