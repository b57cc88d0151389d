#pragma once

#include "server/FrontDispatch.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The front's own reading of a request target, and the instrument's answer forms the front
// gives itself. Plain functions on bytes, no sockets, so they can be fuzzed alone.

// Overwrites the bytes so that the compiler cannot leave it out.
void wipeMemory(void* p, std::size_t size) noexcept;

// Overwrites what it held before it is freed: for the bytes of a request that may carry a
// password, which freed memory would otherwise keep.
template <typename T> struct WipingAllocator
{
    using value_type = T;
    WipingAllocator() = default;
    template <typename U> WipingAllocator(const WipingAllocator<U>&) noexcept { }
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept
    {
        wipeMemory(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U> bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};
// Bytes that are wiped when freed (no short-string buffer inside the object, unlike a string).
using SecretBytes = std::vector<char, WipingAllocator<char>>;

// What a target asks for, as the front sorts it.
enum class TargetKind {
    Screen, // the display picture
    ChannelPage, // the four channel readouts
    DataFile, // the reading and the stored data files
    BusyPoll, // the key interface without a query
    ScreenRequest, // the key "S" alone: asks the instrument to draw its display, as a viewer may
    Remote, // a key, a value or the save-data command
    Login,
    Release, // "/ostreld/release": the holder of the panel lets it go
    Unknown, // anything else: answered by the front, never passed on
};
TargetKind classifyTarget(std::string_view target);
// Whether a role may ask for what a target of this kind asks.
bool roleMayAsk(Role role, TargetKind kind);

// A login target's user and password, percent-decoded; nullopt when the target is not the
// login's exact form ("username=" then "&password=", each escape two hexadecimal digits).
struct LoginQuery
{
    SecretBytes user;
    SecretBytes password;
};
std::optional<LoginQuery> parseLogin(std::string_view target);
// Percent-decoding of `text` into `out`; false on a malformed escape.
bool percentDecodeInto(std::string_view text, SecretBytes& out);

// The target as one log line may show it: printable ASCII, other bytes as \xNN, cut short.
std::string printableTarget(std::string_view target);

// The answers the front gives itself, whole, in the instrument's forms.
Answer refusalAnswer(); // not logged in, or not allowed: holds "no_authentication"
Answer loginOkAnswer();
Answer notFoundAnswer(std::string_view path);
Answer badRequestAnswer(); // another method, a body, a malformed or over-long request
Answer unavailableAnswer(); // too many requests, or too many logins waiting
