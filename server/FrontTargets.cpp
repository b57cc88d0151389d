/*
 * Sorts the target of an HTTP request into a TargetKind, says whether a Role may ask for that
 * kind, takes a login target apart, and builds the HTML answers that need no instrument.
 * classifyTarget looks only at the start of a login target; parseLogin checks the full form and
 * decodes both parts through percentDecodeInto. A path shown in the not-found page passes through
 * printableTarget and then htmlEscape. Nothing is kept between calls but the fixed answers, which
 * are built at first use and then shared.
 */
#include "server/FrontTargets.h"

#include "link/Targets.h"

#include <cstring>
#include <string.h>

namespace {

std::string_view view(QByteArrayView bytes)
{
    return { bytes.data(), static_cast<std::size_t>(bytes.size()) };
}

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

// A key's codes and a value's command: what the program sends, nothing that could mean more
// to the instrument's query reading.
bool remoteQueryChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'
        || c == '.' || c == '-' || c == '+'; // '+' and '-': the knob's codes
}

std::string htmlEscape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string page(std::string_view title, std::string_view text)
{
    // Both texts go in unescaped, which holds because the callers here pass fixed words; a text
    // from a request needs htmlEscape first.
    return "<html><head><title>" + std::string(title) + "</title></head><body>\r\n<h1>"
        + std::string(text) + "</h1>\r\n</body></html>\r\n";
}

Answer answer(std::string_view status, const std::string& body)
{
    std::string out = "HTTP/1.0 " + std::string(status) + "\r\nServer: ostreld\r\n"
        + "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"
        + body;
    return std::make_shared<const std::string>(std::move(out));
}

} // namespace

void wipeMemory(void* p, std::size_t size) noexcept
{
    // A vector that never allocated has neither pointer nor size, and there is then nothing to
    // overwrite.
    if (p && size)
        explicit_bzero(p, size);
}

TargetKind classifyTarget(std::string_view target)
{
    if (target == view(Targets::Screen))
        return TargetKind::Screen;
    if (target == view(Targets::ChannelPage))
        return TargetKind::ChannelPage;
    if (target == view(Targets::Reading) || target == view(Targets::Spectra)
        || target == view(Targets::Oscilloscope))
        return TargetKind::DataFile;
    // The bare address is tested first, so the query below has at least one character. One
    // character outside remoteQueryChar, such as '%' or '&', makes the whole target Unknown. "S"
    // alone is a ScreenRequest, while "SS" is Remote and needs the control role.
    const std::string_view remote = view(Targets::Remote);
    if (target == remote)
        return TargetKind::BusyPoll;
    if (target.starts_with(remote)) {
        const std::string_view query = target.substr(remote.size());
        for (char c : query) {
            if (!remoteQueryChar(c))
                return TargetKind::Unknown;
        }
        return query == "S" ? TargetKind::ScreenRequest : TargetKind::Remote;
    }
    if (target.starts_with(view(Targets::LoginStart)))
        return TargetKind::Login;
    if (target == "/ostreld/release")
        return TargetKind::Release;
    return TargetKind::Unknown;
}

bool roleMayAsk(Role role, TargetKind kind)
{
    switch (kind) {
    case TargetKind::Screen:
    case TargetKind::ChannelPage:
    case TargetKind::DataFile:
    case TargetKind::BusyPoll:
    case TargetKind::ScreenRequest:
    case TargetKind::Release: // only the holder's lets go, and only a control user holds
        return true;
    case TargetKind::Remote:
        return role == Role::Control;
    // False whatever the role. The switch has no default, so a compiler can warn when a new kind
    // is not listed, and the return after it refuses a value outside the enum.
    case TargetKind::Login:
    case TargetKind::Unknown:
        return false;
    }
    return false;
}

// Decodes "a%2Fb" to "a/b": 2 * 16 + 15 is 47, the code of '/'. A '+' stays a '+', and "%00" gives
// a zero byte, so the size of `out` counts, not a terminator. On false, `out` holds what was
// decoded before the bad escape.
bool percentDecodeInto(std::string_view text, SecretBytes& out)
{
    out.clear();
    // Decoding never lengthens the text, so this one allocation is enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

std::optional<LoginQuery> parseLogin(std::string_view target)
{
    const std::string_view start = view(Targets::LoginStart);
    if (!target.starts_with(start))
        return std::nullopt;
    const std::string_view rest = target.substr(start.size());
    constexpr std::string_view passwordStart = "&password=";
    const std::size_t at = rest.find(passwordStart);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view user = rest.substr(0, at);
    const std::string_view password = rest.substr(at + passwordStart.size());
    // Each part is encoded whole: a raw "&" or "=" would be another parameter.
    for (std::string_view part : { user, password }) {
        // Tested before decoding, so a password may still hold '&' when it is sent as "%26". A
        // second "&password=" ends up in the password part and is refused here. Empty parts pass.
        if (part.find_first_of("&=") != std::string_view::npos)
            return std::nullopt;
    }
    LoginQuery login;
    if (!percentDecodeInto(user, login.user) || !percentDecodeInto(password, login.password))
        return std::nullopt;
    return login;
}

// A byte 0xE9 becomes "\xE9". The backslash is escaped too, as "\x5C", so an escape in the log
// cannot be confused with the same characters sent by a client. At most 200 bytes are shown, four
// characters each, plus the dots: 803 characters.
std::string printableTarget(std::string_view target)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    constexpr std::size_t most = 200;
    std::string out;
    for (std::size_t i = 0; i < target.size() && i < most; ++i) {
        // A plain char may be negative, which would spoil the comparison and the index into `hex`.
        const auto u = static_cast<unsigned char>(target[i]);
        if (u >= 0x20 && u < 0x7F && u != '\\') {
            out += static_cast<char>(u);
        } else {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    if (target.size() > most)
        out += "...";
    return out;
}

Answer refusalAnswer()
{
    // The status is 200 even though the request is refused; the text no_authentication in the body
    // tells a client so.
    static const Answer bytes = answer("200 OK",
        "<html><head><title>Ostrel</title></head><body>\r\n<h1>no_authentication</h1>\r\n"
        "<p>Please log in first.</p>\r\n</body></html>\r\n");
    return bytes;
}

Answer loginOkAnswer()
{
    static const Answer bytes = answer("200 OK", page("Ostrel", "Login OK"));
    return bytes;
}

Answer notFoundAnswer(std::string_view path)
{
    // The path is cut and made printable before it is escaped; the other way round, the cut could
    // fall inside an entity such as "&lt;".
    return answer("404 Not Found",
        "<html><head><title>404 Not Found</title></head><body>\r\n<h1>Not Found</h1>\r\n"
        "<p>The requested URL "
            + htmlEscape(printableTarget(path))
            + " was not found on this server.</p>\r\n</body></html>\r\n");
}

Answer badRequestAnswer()
{
    static const Answer bytes = answer("400 Bad Request", page("400 Bad Request", "Bad Request"));
    return bytes;
}

Answer unavailableAnswer()
{
    static const Answer bytes
        = answer("503 Service Unavailable", page("503 Service Unavailable", "Too many requests"));
    return bytes;
}
