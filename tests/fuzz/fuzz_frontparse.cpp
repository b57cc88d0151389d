// Any bytes as a request target: the front sorts it without a fault, passes on a key only with
// a query of the characters a key or value has, and reads a login only in its exact form. And
// any user and password, encoded byte by byte as a client does, come out of the login's
// query exactly as they went in.
#include "server/FrontTargets.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string encode(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'
            || u == '.' || u == '_' || u == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

bool same(const SecretBytes& decoded, std::string_view bytes)
{
    return std::string_view(decoded.data(), decoded.size()) == bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const TargetKind kind = classifyTarget(bytes);
    if (kind == TargetKind::Remote) {
        const std::string_view query = bytes.substr(bytes.find('?') + 1);
        if (query.empty() || query.find_first_of("&=%/?# \r\n") != std::string_view::npos)
            std::abort();
    }
    const auto login = parseLogin(bytes);
    if (login && kind != TargetKind::Login)
        std::abort();
    if (login && (login->user.size() > size || login->password.size() > size))
        std::abort();
    const std::string shown = printableTarget(bytes);
    for (char c : shown) {
        if (c < 0x20 || c > 0x7E)
            std::abort();
    }

    // The first byte says where the user ends and the password begins.
    if (size > 0) {
        const std::size_t cut = data[0] % size;
        const std::string_view rest = bytes.substr(1);
        const std::string_view user = rest.substr(0, std::min(cut, rest.size()));
        const std::string_view password = rest.substr(user.size());
        const std::string target
            = "/cgi-bin/login.cgi?username=" + encode(user) + "&password=" + encode(password);
        const auto parsed = parseLogin(target);
        if (!parsed || !same(parsed->user, user) || !same(parsed->password, password))
            std::abort();
        if (classifyTarget(target) != TargetKind::Login)
            std::abort();
    }
    return 0;
}
