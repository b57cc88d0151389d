/*
 * Builds whole HTTP answers as shared byte strings that do not change once made. Each builder goes
 * through response, which joins status line, headers, blank line and body, and then through
 * shared, which copies the bytes into the string the clients share. Answers with fixed text are
 * made at the first call and returned by reference; those with a path, a picture, a file, a
 * failure or a holder are made anew for each call. A path is escaped before it enters a page, and
 * free text passes headerText before it enters a header.
 */
#include "server/InstrumentAnswers.h"

#include "commands/AnswerCheck.h"
#include "core/TimeStamp.h"

#include <chrono>

namespace InstrumentAnswers {

namespace {

    constexpr QByteArrayView Html { "text/html" };
    constexpr QByteArrayView Text { "text/plain" };

    QByteArrayView reasonPhrase(int code)
    {
        switch (code) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            // A code not listed still gives a well-formed status line: 500 would read "HTTP/1.0
            // 500 Error".
            return "Error";
        }
    }

    QByteArray page(QByteArrayView title, QByteArrayView text)
    {
        return "<html><head><title>" + title.toByteArray() + "</title></head><body>\r\n<h1>"
            + text.toByteArray() + "</h1>\r\n</body></html>\r\n";
    }

    SharedBytes shared(QByteArray bytes)
    {
        // The size is passed along, so zero bytes inside a picture do not end the copy.
        return std::make_shared<const std::string>(bytes.constData(), std::size_t(bytes.size()));
    }

    QByteArray htmlEscaped(QByteArrayView text)
    {
        QByteArray out;
        for (char c : text) {
            if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else if (c == '&')
                out += "&amp;";
            else if (c == '"')
                out += "&quot;";
            else
                out += c;
        }
        return out;
    }

    // A header value from a text of ours: one line, bounded, so no client meets a split
    // header or reads more than it keeps.
    QByteArray headerText(const QString& text)
    {
        QByteArray value = text.toUtf8();
        // Each control byte becomes one space, so "a\r\nb" turns into "a", two spaces and "b". The
        // cast keeps the bytes of UTF-8 letters, which are negative in a signed char, from
        // counting as control bytes.
        for (char& c : value)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = ' ';
        // Cut first and trimmed after, so a cut that ends on a space leaves none at the end.
        value.truncate(AnswerCheck::MaxServerHeaderValue);
        return value.trimmed();
    }

} // namespace

QByteArray response(
    int code, QByteArrayView contentType, QByteArrayView body, QByteArrayView extraHeaders)
{
    QByteArray out;
    // The 160 bytes are room for the status line and headers; longer ones only make the array
    // grow.
    out.reserve(body.size() + 160);
    out += "HTTP/1.0 " + QByteArray::number(code) + ' ' + reasonPhrase(code).toByteArray() + "\r\n";
    out += "Server: ostreld\r\n";
    out += "Content-Type: " + contentType.toByteArray() + "\r\n";
    // Counted in bytes of the body as sent, not in characters.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // Each extra header must bring its own line end. Without it, the line end that follows would
    // only close that header, and no blank line would part the headers from the body.
    out += extraHeaders.toByteArray();
    out += "\r\n";
    out += body.toByteArray();
    return out;
}

const SharedBytes& keysDone()
{
    static const SharedBytes answer = shared(response(200, Html, page("Ostrel", "OK")));
    return answer;
}

const SharedBytes& ready()
{
    static const SharedBytes answer = shared(response(200, Html, page("Ostrel", "ready")));
    return answer;
}

const SharedBytes& busy()
{
    static const SharedBytes answer = shared(response(200, Html, page("Ostrel", "busy")));
    return answer;
}

const SharedBytes& refusal()
{
    // Status 200, as for a request that was done: a client has to look for no_authentication in
    // the body.
    static const SharedBytes answer = shared(response(200, Html,
        "<html><head><title>Ostrel</title></head><body>\r\n<h1>no_authentication</h1>\r\n"
        "<p>Please log in first.</p>\r\n</body></html>\r\n"));
    return answer;
}

const SharedBytes& unknownKey()
{
    static const SharedBytes answer = shared(
        response(400, Html, page("400 Bad Request", "No front-panel key sends this code")));
    return answer;
}

SharedBytes notFound(QByteArrayView path)
{
    return shared(response(404, Html,
        "<html><head><title>404 Not Found</title></head><body>\r\n<h1>Not Found</h1>\r\n"
        "<p>The requested URL "
            + htmlEscaped(path) + " was not found on this server.</p>\r\n</body></html>\r\n"));
}

SharedBytes picture(const QByteArray& jpeg, std::chrono::steady_clock::time_point fetched)
{
    // Nanoseconds since the steady clock's own start, so 2.5 s gives 2500000000. The number has no
    // meaning as a date.
    const qint64 ns
        = std::chrono::duration_cast<std::chrono::nanoseconds>(fetched.time_since_epoch()).count();
    return shared(response(200, "image/jpeg", jpeg,
        FetchedHeader.toByteArray() + ": " + QByteArray::number(ns) + "\r\n"));
}

SharedBytes htmlPage(const QByteArray& body) { return shared(response(200, Html, body)); }

SharedBytes textFile(const QByteArray& body) { return shared(response(200, Text, body)); }

SharedBytes failure(const OwnerAnswer& answer)
{
    if (answer.status == OwnerAnswer::Status::Refused) {
        // The error text goes out twice: cleaned and bounded in the header, whole in the body.
        QByteArray headers
            = AnswerCheck::RefusedHeader.toByteArray() + ": " + headerText(answer.text) + "\r\n";
        // Tells an instrument that stayed busy apart from other refusals, which share the 502
        // status.
        if (answer.outcome == ClientError::Outcome::StayedBusy)
            headers += AnswerCheck::BusyHeader.toByteArray() + ": stayed\r\n";
        return shared(response(502, Text, answer.text.toUtf8() + "\r\n", headers));
    }
    if (answer.status == OwnerAnswer::Status::Down) {
        // Taken from the system clock's date, because the text is read by people; the steady
        // clock's downSince could not be shown as a time of day.
        const qint64 wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
            answer.downSinceDate.time_since_epoch())
                                  .count();
        const QByteArray since = localTimeText(wallMs);
        return shared(response(503, Text,
            "The instrument behind this server is down since " + since + ": " + answer.text.toUtf8()
                + "\r\n",
            AnswerCheck::DownHeader.toByteArray() + ": since " + since + "\r\n"));
    }
    // Reached for a status that is neither Refused nor Down; the answer's own text is not used.
    return shared(response(503, Text, "The server is stopping: the instrument was not asked.\r\n",
        AnswerCheck::DownHeader.toByteArray() + ": stopping\r\n"));
}

SharedBytes held(const std::string& user, const std::string& address,
    std::chrono::system_clock::time_point since)
{
    const qint64 wallMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch()).count();
    // Cleaned as one piece, so the user name and address cannot break the header line. The limit
    // covers the whole phrase: a very long name pushes out the address and the time. Header and
    // body use the same result and so agree.
    const QByteArray who
        = headerText(QStringLiteral("by %1 from %2 since %3")
                         .arg(QString::fromStdString(user), QString::fromStdString(address),
                             QString::fromLatin1(localTimeText(wallMs))));
    return shared(response(503, Text, "The panel is held " + who + ": nothing was sent.\r\n",
        AnswerCheck::HeldHeader.toByteArray() + ": " + who + "\r\n"));
}

const SharedBytes& released()
{
    static const SharedBytes answer = shared(response(200, Text, "The panel is released.\r\n"));
    return answer;
}

const SharedBytes& noneHeld()
{
    static const SharedBytes answer = shared(response(200, Text, "Nobody holds the panel.\r\n"));
    return answer;
}

} // namespace InstrumentAnswers
