/*
 * Splits raw request bytes into parts and builds the answer bytes. headEnd tells when a request
 * head is complete, and parseRequestLine takes its first line apart. splitQuery has to run before
 * percentDecode, because an encoded "&" or "=" inside a value must not act as a separator.
 * logTarget masks secrets in a target before it is written out, and response puts the headers in
 * front of a finished body. Nothing here keeps state between calls.
 */
#include "sim/SimHttp.h"

#include <QList>

namespace SimHttp {

namespace {

    // Gives -1 for a character that is no hex digit, so callers can test for a malformed escape
    // with a plain sign check.
    int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

    QByteArray escapeNonPrintable(QByteArrayView text)
    {
        // The backslash is escaped too, so an "\x" in the output always comes from here and not
        // from the input: a line feed becomes \x0A and a backslash \x5C.
        static constexpr char hex[] = "0123456789ABCDEF";
        QByteArray out;
        out.reserve(text.size());
        for (char c : text) {
            // Without the unsigned cast, bytes from 0x80 up could be negative, and the shift below
            // would index outside the digit table.
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x20 && u < 0x7F && c != '\\') {
                out += c;
            } else {
                out += "\\x";
                out += hex[u >> 4];
                out += hex[u & 0xF];
            }
        }
        return out;
    }

    // Decodes the escapes that are well formed and keeps the rest; "+" optionally as a space.
    QByteArray lenientDecode(QByteArrayView text, bool plusIsSpace)
    {
        QByteArray out;
        out.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            // The bound makes sure both digits exist before they are read. In "%4" the test 0 + 2
            // < 2 fails, so the percent sign is kept as it is.
            const int hi = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
            const int lo = hi >= 0 ? hexValue(text[i + 2]) : -1;
            if (lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                out += plusIsSpace && text[i] == '+' ? ' ' : text[i];
            }
        }
        return out;
    }

} // namespace

std::optional<RequestLine> parseRequestLine(QByteArrayView head)
{
    qsizetype end = head.indexOf('\n');
    if (end < 0)
        end = head.size();
    QByteArrayView line = head.first(end);
    if (line.endsWith('\r'))
        line.chop(1);
    // Splitting at single spaces keeps empty parts, so "GET  /x" with two spaces has an empty
    // second part and is refused.
    const QList<QByteArray> parts = line.toByteArray().split(' ');
    if (parts.size() < 2 || parts.size() > 3 || parts[0].isEmpty() || !parts[1].startsWith('/'))
        return std::nullopt;
    if (parts.size() == 3 && !parts[2].startsWith("HTTP/"))
        return std::nullopt;
    RequestLine r;
    r.method = parts[0];
    r.target = parts[1];
    const qsizetype q = r.target.indexOf('?');
    // Keeps "/x?" apart from "/x": both have an empty query, but only the first has hasQuery set.
    r.hasQuery = q >= 0;
    r.path = r.hasQuery ? r.target.left(q) : r.target;
    r.query = r.hasQuery ? r.target.mid(q + 1) : QByteArray();
    return r;
}

qsizetype headEnd(QByteArrayView bytes)
{
    const qsizetype crlf = bytes.indexOf("\r\n\r\n");
    const qsizetype lf = bytes.indexOf("\n\n");
    // When both endings occur, the one that finishes first wins: crlf + 4 against lf + 2, with 2
    // taken off each side. This keeps a blank line inside the body from being taken for the end of
    // the head.
    if (crlf >= 0 && (lf < 0 || crlf + 2 <= lf))
        return crlf + 4;
    if (lf >= 0)
        return lf + 2;
    return -1;
}

std::optional<QByteArray> percentDecode(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A percent sign needs two more characters. One malformed escape rejects the whole text,
        // unlike lenientDecode.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::vector<std::pair<QByteArray, QByteArray>> splitQuery(QByteArrayView query)
{
    std::vector<std::pair<QByteArray, QByteArray>> pairs;
    if (query.isEmpty())
        return pairs;
    // "a=1&b&c=2=3" gives (a, 1), (b, empty) and (c, 2=3), since only the first "=" divides.
    // Repeated names stay as separate pairs, and "&&" yields a pair with an empty name.
    for (const QByteArray& item : query.toByteArray().split('&')) {
        const qsizetype eq = item.indexOf('=');
        if (eq < 0)
            pairs.emplace_back(item, QByteArray());
        else
            pairs.emplace_back(item.left(eq), item.mid(eq + 1));
    }
    return pairs;
}

bool sameSecret(QByteArrayView given, QByteArrayView expected)
{
    // The length has to count on its own: the index below wraps round, so "abab" against an
    // expected "ab" would otherwise match in every byte.
    unsigned diff = given.size() == expected.size() ? 0u : 1u;
    for (qsizetype i = 0; i < given.size(); ++i) {
        const auto a = static_cast<unsigned char>(given[i]);
        const auto b
            = expected.isEmpty() ? 0u : static_cast<unsigned char>(expected[i % expected.size()]);
        diff |= a ^ b;
    }
    return diff == 0 && !expected.isEmpty();
}

QByteArray logTarget(QByteArrayView target, QByteArrayView password, QByteArrayView token)
{
    const qsizetype q = target.indexOf('?');
    QByteArray path = target.first(q < 0 ? target.size() : q).toByteArray();
    QByteArray query;
    if (q >= 0) {
        QList<QByteArray> items = target.sliced(q + 1).toByteArray().split('&');
        for (QByteArray& item : items) {
            const qsizetype eq = item.indexOf('=');
            const QByteArray name = eq < 0 ? item : item.left(eq);
            // The name is compared decoded and in lower case, so "P%61ssword=x" is masked as well,
            // while the log keeps the name as it was sent.
            const auto decoded = percentDecode(name);
            if (eq >= 0 && decoded
                && (decoded->toLower() == "password" || decoded->toLower() == "token"))
                item = name + "=***";
        }
        query = items.join('&');
    }

    auto shows = [password, token](const QByteArray& text) {
        const auto holds = [](const QByteArray& t, QByteArrayView secret) {
            return !secret.isEmpty() && t.contains(secret);
        };
        // Both decoded forms are tried because a secret with a space may be sent as "%20" or as
        // "+". The lenient decoder is used so that one bad escape elsewhere does not stop the
        // search.
        for (const QByteArray& form :
            { text, lenientDecode(text, false), lenientDecode(text, true) })
            if (holds(form, password) || holds(form, token))
                return true;
        return false;
    };
    if (shows(path))
        path = "/***";
    if (q >= 0 && shows(query))
        query = "***";
    // Escaping comes last, because the searches above must see the bytes as they were sent.
    return escapeNonPrintable(q >= 0 ? path + '?' + query : path);
}

QByteArray htmlEscape(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    // One pass over the input, so the "&" of an entity just written is not escaped again.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The views point at string literals and stay valid for the whole run.
QByteArrayView reasonPhrase(int code)
{
    switch (code) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    default:
        return "Unknown";
    }
}

QByteArray response(int code, QByteArrayView contentType, const QByteArray& body)
{
    QByteArray out;
    out.reserve(body.size() + 128);
    out += "HTTP/1.0 " + QByteArray::number(code) + ' ' + reasonPhrase(code).toByteArray() + "\r\n";
    out += "Server: Ostrel-Sim/1.0\r\n";
    out += "Content-Type: " + contentType.toByteArray() + "\r\n";
    // Content-Length counts the bytes of the body alone, so body must be complete before this
    // call.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

QByteArray notFoundPage(QByteArrayView path)
{
    // The path comes from the request, so it is escaped before it goes into the markup.
    return "<html><head><title>404 Not Found</title></head><body>\r\n<h1>Not Found</h1>\r\n"
           "<p>The requested URL "
        + htmlEscape(path) + " was not found on this server.</p>\r\n</body></html>\r\n";
}

} // namespace SimHttp
