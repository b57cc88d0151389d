/*
 * Converts fault requests between text and range-checked values, with one table as the source of
 * names, defaults and limits. Parsing only splits off the number and leaves every check to make,
 * so both entry points accept the same faults. A value built by make turns into text that parses
 * back to the same value.
 */
#include "sim/SimFault.h"

namespace {

struct FaultInfo
{
    SimFault::Kind kind;
    const char* name;
    bool takesArg;
    int defaultArg;
    int minArg;
    int maxArg;
};

// Each default must lie within its own limits, since make checks it like a given argument. A kind
// without a row cannot be made by name and prints as "none".
constexpr FaultInfo kFaults[] = {
    { SimFault::Kind::None, "none", false, 0, 0, 0 },
    { SimFault::Kind::Reset, "reset", false, 0, 0, 0 },
    { SimFault::Kind::Close, "close", false, 0, 0, 0 },
    { SimFault::Kind::Silent, "silent", true, 30, 0, 3600 },
    { SimFault::Kind::Slow, "slow", true, 5, 0, 3600 },
    { SimFault::Kind::Large, "large", true, 8, 1, 256 },
    { SimFault::Kind::Garbage, "garbage", true, 1024, 1, 1 << 24 },
    { SimFault::Kind::WrongType, "wrong-type", false, 0, 0, 0 },
    { SimFault::Kind::TruncatedJpeg, "truncated-jpeg", false, 0, 0, 0 },
    { SimFault::Kind::CorruptJpeg, "corrupt-jpeg", true, 0, 0, 1 },
    { SimFault::Kind::Busy, "busy", true, 10, 0, 3600 },
    { SimFault::Kind::RefuseLogin, "refuse-login", false, 0, 0, 0 },
    { SimFault::Kind::LostLogin, "lost-login", true, 0, 0, 1000000 },
    { SimFault::Kind::Restart, "restart", true, 3, 0, 3600 },
    { SimFault::Kind::Drop, "drop", true, 10, 0, 100 },
};

const FaultInfo* find(SimFault::Kind kind)
{
    for (const auto& f : kFaults)
        if (f.kind == kind)
            return &f;
    return nullptr;
}

} // namespace

std::optional<SimFault> SimFault::make(QByteArrayView name, std::optional<int> arg)
{
    for (const auto& f : kFaults) {
        if (name != QByteArrayView(f.name))
            continue;
        // An unwanted argument is refused even if it equals the default, so "reset:0" fails.
        if (arg && !f.takesArg)
            return std::nullopt;
        const int value = arg.value_or(f.defaultArg);
        // Both limits are allowed: "large" gives 8 and "large:256" passes, but "large:0" is
        // refused, not clamped.
        if (value < f.minArg || value > f.maxArg)
            return std::nullopt;
        return SimFault { f.kind, value };
    }
    return std::nullopt;
}

std::optional<SimFault> SimFault::parse(QByteArrayView text)
{
    const qsizetype colon = text.indexOf(':');
    if (colon < 0)
        return make(text, std::nullopt);
    bool ok = false;
    const int arg = text.sliced(colon + 1).toByteArray().toInt(&ok);
    // Also covers an empty argument: "silent:" fails here rather than taking the default of 30,
    // and so does "silent:5:6".
    if (!ok)
        return std::nullopt;
    return make(text.first(colon), arg);
}

QByteArray SimFault::text() const
{
    const FaultInfo* f = find(kind);
    if (!f)
        return "none";
    if (!f->takesArg)
        return f->name;
    return QByteArray(f->name) + ':' + QByteArray::number(arg);
}
