// Any bytes as what the browser page's side reads itself: an urlencoded form, a Cookie header,
// an instrument's page or call path, a picture query and a key's body. Each is read without a
// fault; what comes out is never longer than what went in and is a part of it where it says
// so; and fields encoded as a browser encodes them come out exactly as they went in.
#include "server/WebParse.h"
#include "server/WebSessions.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// As a browser's URLSearchParams writes a value: '+' for a space, %XX for the rest.
std::string encode(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'
            || u == '.' || u == '_' || u == '*') {
            out += c;
        } else if (u == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

bool within(std::string_view part, std::string_view whole)
{
    return part.empty()
        || (part.data() >= whole.data()
            && part.data() + part.size() <= whole.data() + whole.size());
}

bool same(const SecretBytes& decoded, std::string_view bytes)
{
    return std::string_view(decoded.data(), decoded.size()) == bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const SecretBytes body(bytes.begin(), bytes.end());

    if (const auto fields = formFields(body)) {
        std::size_t total = 0;
        for (const auto& [name, value] : *fields)
            total += name.size() + value.size();
        if (total > size)
            std::abort();
    }
    if (keyCode(body).size() > size)
        std::abort();

    if (const auto value = WebSessions::cookie(bytes, "ostreld_session"))
        if (!within(*value, bytes) || value->find(';') != std::string_view::npos)
            std::abort();

    if (const auto name = instrumentPage(bytes))
        if (!within(*name, bytes) || name->find('/') != std::string_view::npos)
            std::abort();
    if (const auto call = instrumentCall(bytes))
        if (!within(call->name, bytes) || !within(call->what, bytes)
            || call->what.find('/') != std::string_view::npos
            || call->name.size() + call->what.size() + 8 != size)
            std::abort();
    (void)pictureAfter(bytes);

    // The first byte says where the user ends and the password begins; both as a login form
    // sends them, and the password as a key's code.
    if (size > 0) {
        const std::size_t cut = data[0] % size;
        const std::string_view rest = bytes.substr(1);
        const std::string_view user = rest.substr(0, std::min(cut, rest.size()));
        const std::string_view password = rest.substr(user.size());
        const std::string form = "user=" + encode(user) + "&password=" + encode(password);
        const auto fields = formFields(SecretBytes(form.begin(), form.end()));
        if (!fields || fields->size() != 2 || !same(fields->at("user"), user)
            || !same(fields->at("password"), password))
            std::abort();
        const std::string key = "code=" + encode(password);
        if (keyCode(SecretBytes(key.begin(), key.end())) != password)
            std::abort();
        std::string token(password);
        std::erase_if(token, [](char c) { return c == ';' || c == ' ' || c == '\t'; });
        const std::string header = "theme=dark; ostreld_session=" + token + "; other=1";
        if (WebSessions::cookie(header, "ostreld_session") != std::string_view(token))
            std::abort();
        const std::string query = "x=1&after=" + std::to_string(size) + "&y";
        if (pictureAfter(query) != size)
            std::abort();
    }
    return 0;
}
