/*
 * Turns a link failure or a faulty answer into an error with its details, and joins text and cause
 * for display.
 */
#include "client/ClientError.h"

ClientError ClientError::link(const LinkFailure& failure, QString text, const QString& where)
{
    ClientError error(Outcome::Link, std::move(text));
    error.m_kind = failure.kind();
    // Without a reason the cause stays empty: `where` alone would explain nothing.
    if (const QString reason = linkFailureReason(failure); !reason.isEmpty())
        error.m_cause = QStringLiteral("%1: %2").arg(where, reason);
    return error;
}

ClientError ClientError::badAnswer(AnswerCheck::Fault fault, const QString& where)
{
    ClientError error(Outcome::BadAnswer, AnswerCheck::faultText(fault, where));
    // No cause is set here, so textWithCause() gives the text alone.
    error.m_fault = fault;
    return error;
}

QString ClientError::textWithCause() const
{
    return m_cause.isEmpty() ? m_text : QStringLiteral("%1 (%2)").arg(m_text, m_cause);
}
