#pragma once

#include "server/FrontCounters.h"
#include "server/OwnerAnswer.h"
#include "server/OwnerCounters.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The server's metrics in Prometheus' text exposition format (version 0.0.4), from a plain
// copy of what the owners and fronts counted, so the text can be checked without a server.
//
// Every name starts "ostreld_"; durations and times are in seconds, sizes in bytes, each
// value in its SI base unit (a channel's "1.07mV" is 0.00107 with unit="V"); counters end in
// "_total". Labels take bounded values only: the instrument's name from the configuration,
// fixed names (call, result, limit, reason, role, protocol), the four channels and at most
// ReadingFields fields of a reading, whose names and units the instrument gives (cut to
// LabelChars characters).

inline constexpr std::string_view MetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
inline constexpr std::size_t ReadingFields = 16;
inline constexpr std::size_t LabelChars = 32;

struct InstrumentMetrics
{
    std::string name;
    OwnerCounters owner;
    FrontCounters front;
    // The last channel page and reading that came (Done), null before the first.
    SharedAnswer channels;
    SharedAnswer reading;
    // With exclusive control: who holds the panel now (none: nobody), and since when.
    bool exclusiveControl = false;
    std::optional<std::string> holder;
    std::chrono::steady_clock::time_point heldSince {};
    // With a record-dir: whether a recording runs now, and the pictures all have stored.
    bool recordable = false;
    bool recording = false;
    quint64 picturesRecorded = 0;
};

struct MetricsSnapshot
{
    // What the ages are counted to.
    std::chrono::steady_clock::time_point now {};
    std::vector<InstrumentMetrics> instruments;
    // The web port's front: its limits hit, and the logins it remembers now.
    FrontCounters web;
};

std::string metricsText(const MetricsSnapshot& snapshot);
