#include "link/LinkFailure.h"

#include "link/HostLookup.h"

#include <cstring>

QString linkFailureMessage(LinkKind kind)
{
    switch (kind) {
    case LinkKind::Connect:
        return QStringLiteral("Could not co1nnect to Ostrel!");
    case LinkKind::Send:
        return QStringLiteral("Socket raised Send-Exception!");
    case LinkKind::Receive:
        return QStringLiteral("Socket raised Receive-Exception!");
    case LinkKind::General:
        break;
    }
    // General ends here, and so would a value outside the enum, so a text always comes back.
    return QStringLiteral("Socket raised General-Exception!");
}

namespace LinkText {
QString notLoggedIn() { return QStringLiteral("Not logged in!"); }
QString noServer() { return QStringLiteral("No Server found at this IP Adresse!"); }
QString stayedBusy() { return QStringLiteral("The instrument stayed busy for 30 s."); }
} // namespace LinkText

// Returns string literals only: nothing is allocated, and the pointer stays valid after the
// exception is gone.
const char* LinkFailure::what() const noexcept
{
    switch (m_kind) {
    case LinkKind::Connect:
        return "link failure: connect";
    case LinkKind::Send:
        return "link failure: send";
    case LinkKind::Receive:
        return "link failure: receive";
    case LinkKind::General:
        break;
    }
    return "link failure: general";
}

QString linkFailureReason(const LinkFailure& failure)
{
    switch (failure.cause()) {
    case LinkCause::Unknown:
        break;
    case LinkCause::System: {
        // strerror's text starts with a capital; here it follows a colon.
        QString text = QString::fromLocal8Bit(std::strerror(failure.systemError()));
        if (!text.isEmpty())
            text[0] = text[0].toLower();
        return text;
    }
    case LinkCause::TooLong:
        return QStringLiteral("the answer is longer than the program keeps");
    case LinkCause::TimeLimit:
        return QStringLiteral("no whole answer within the time limit");
    case LinkCause::NoSuchName:
        return QStringLiteral("the name resolves to no address");
    case LinkCause::NameLookup:
        return QStringLiteral("the name could not be resolved: ")
            + lookupFailureText(failure.systemError());
    case LinkCause::LookupTimeLimit:
        // The wait the lookup had: a script may give it less than the usual 5 s.
        return QStringLiteral("the name did not resolve within %1 s")
            .arg(QString::number(failure.systemError() / 1000.0));
    }
    return {};
}
