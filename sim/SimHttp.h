#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <utility>
#include <vector>

// The small pieces of HTTP/1.0 the simulated instrument needs. Pure functions.
namespace SimHttp {

struct RequestLine
{
    QByteArray method;
    QByteArray target; // as sent
    QByteArray path; // before the first "?"
    QByteArray query; // after the first "?", empty when there is none
    bool hasQuery = false;
};

// Parses the first line of a request ("GET /x?y HTTP/1.0"; the version may be missing).
// Empty when the line is not a request line or the target does not start with "/".
std::optional<RequestLine> parseRequestLine(QByteArrayView head);

// Index just past the blank line that ends a request head (CR LF CR LF, or LF LF from a
// lenient client), or -1 while it has not arrived.
qsizetype headEnd(QByteArrayView bytes);

// Decodes %XX escapes; "+" stays "+". Empty when an escape is malformed.
std::optional<QByteArray> percentDecode(QByteArrayView text);

// The "name=value" pairs of a query, in order, names and values still encoded.
std::vector<std::pair<QByteArray, QByteArray>> splitQuery(QByteArrayView query);

// Whether a given secret equals the expected one, in time that does not depend on where
// they differ. False whenever the expected one is empty.
bool sameSecret(QByteArrayView given, QByteArrayView expected);

// The target as it may appear in a log: every password and token value is "***", and when the
// (non-empty) password or control token still shows anywhere, raw or percent-encoded, the
// whole query (or path) is "***". Bytes outside printable ASCII become \xHH so a peer cannot
// forge log lines.
QByteArray logTarget(QByteArrayView target, QByteArrayView password, QByteArrayView token = {});

// "&", "<", ">", '"' and "'" as HTML entities.
QByteArray htmlEscape(QByteArrayView text);

// "HTTP/1.0 <code> <reason>" CR LF, Server, Content-Type and Content-Length, blank line,
// body.
QByteArray response(int code, QByteArrayView contentType, const QByteArray& body);
QByteArrayView reasonPhrase(int code);

// The page for a target that is not there; it names the path.
QByteArray notFoundPage(QByteArrayView path);

} // namespace SimHttp
