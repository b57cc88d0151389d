/*
 * Splits the text a browser sends into its parts: form bodies, page paths, API paths and query
 * strings. formFields walks the pairs and decodes each value, and keyCode is built on it. The path
 * and query readers copy nothing: the views they return point into the caller's text, which must
 * outlive them.
 */
#include "server/WebParse.h"

#include <algorithm>
#include <charconv>

std::optional<std::map<std::string, SecretBytes>> formFields(const SecretBytes& body)
{
    std::map<std::string, SecretBytes> out;
    std::string_view rest(body.data(), body.size());
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('&'), rest.size());
        const std::string_view pair = rest.substr(0, end);
        // The min keeps the last pair in range: for "a=b&c=d", 4 characters go first, then 3 of
        // the remaining "c=d", not 4. A trailing '&' is accepted, but "a=1&&b=2" holds an empty
        // pair and is refused.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        // '+' becomes a space before the escapes are decoded, so an escaped plus survives:
        // "a%2Bb+c" gives "a+b c".
        SecretBytes spaced(pair.begin() + std::ptrdiff_t(equals + 1), pair.end());
        std::replace(spaced.begin(), spaced.end(), '+', ' ');
        SecretBytes value;
        if (!percentDecodeInto(std::string_view(spaced.data(), spaced.size()), value))
            return std::nullopt;
        // The name is stored as sent; only values are decoded.
        out[std::string(pair.substr(0, equals))] = std::move(value);
    }
    return out;
}

std::optional<std::string_view> instrumentPage(std::string_view path)
{
    if (path.starts_with("/i/") && path.size() > 3 && path.find('/', 3) == std::string_view::npos)
        return path.substr(3);
    return std::nullopt;
}

std::optional<InstrumentCall> instrumentCall(std::string_view path)
{
    constexpr std::string_view Instruments = "/api/i/";
    const std::size_t slash = path.rfind('/');
    // The prefix is 7 long, so "/api/i/x/key" has its last slash at 8 and gives "x" and "key".
    // "/api/i//key" (slash at 7, an empty name) and "/api/i/x" (slash at 6) are refused.
    if (!path.starts_with(Instruments) || slash <= Instruments.size())
        return std::nullopt;
    return InstrumentCall { path.substr(Instruments.size(), slash - Instruments.size()),
        path.substr(slash + 1) };
}

std::optional<std::uint64_t> pictureAfter(std::string_view query)
{
    std::uint64_t after = 0;
    constexpr std::string_view After = "after=";
    while (!query.empty()) {
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        query.remove_prefix(std::min(end + 1, query.size()));
        if (pair.starts_with(After)) {
            const auto [ptr, ec]
                = std::from_chars(pair.data() + After.size(), pair.data() + pair.size(), after);
            // from_chars stops at the first character that is no digit, so the pointer test
            // refuses "12x"; the error code covers an empty or overflowing number.
            if (ec != std::errc() || ptr != pair.data() + pair.size())
                return std::nullopt;
        }
    }
    return after;
}

// A malformed body and a missing field both give an empty code, so a caller cannot tell them
// apart.
std::string keyCode(const SecretBytes& body)
{
    const std::optional<std::map<std::string, SecretBytes>> fields = formFields(body);
    std::string code;
    if (fields && fields->contains("code"))
        code.assign(fields->at("code").begin(), fields->at("code").end());
    return code;
}
