#pragma once

#include "server/FrontTargets.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// What the browser page's side reads of a request itself (the rest is Beast's): the fields of
// an urlencoded form, the instrument a path names, a picture's number and a key's code. Each
// takes any bytes.

// The fields of an urlencoded body ("a=b&c=d", '+' for a space), decoded into bytes that are
// wiped when freed; nullopt for a malformed one (a pair without '=', a bad escape). A field
// given twice keeps its last value.
std::optional<std::map<std::string, SecretBytes>> formFields(const SecretBytes& body);

// The instrument's name of a page path "/i/<name>" (no further '/'); nullopt for another.
std::optional<std::string_view> instrumentPage(std::string_view path);

// "/api/i/<name>/<what>": the name (everything up to the last '/', which names no instrument
// when it holds one) and what is asked of it; nullopt for a path of no such form.
struct InstrumentCall
{
    std::string_view name;
    std::string_view what;
};
std::optional<InstrumentCall> instrumentCall(std::string_view path);

// The picture number of a query's "after=<n>" (0 without one); nullopt when it is not a
// number.
std::optional<std::uint64_t> pictureAfter(std::string_view query);

// The "code" field of a key's urlencoded body, as sent; empty without one.
std::string keyCode(const SecretBytes& body);
