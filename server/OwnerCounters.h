#pragma once

#include "client/ClientError.h"

#include <QString>
#include <QtGlobal>
#include <array>
#include <chrono>
#include <cstddef>

// What an instrument's owner has done so far, as one consistent copy for whoever reports it.
struct OwnerCounters
{
    // The owner's calls of the instrument: one strict call each (a picture is the key "S",
    // its busy polls and "/screen.jpg"; a login is the owner's own, after a start or a fall).
    enum class Call { Picture, Channels, Reading, DataFile, Key, Value, StoreData, Login };
    static constexpr std::size_t Calls = 8;
    // How a call ended: done, one of the client's outcomes, or cut short by a stop.
    enum class Result {
        Done,
        Link,
        NotLoggedIn,
        LoginRefused,
        StayedBusy,
        MissingDataFile,
        BadAnswer,
        Stopped
    };
    static constexpr std::size_t Results = 8;
    static Result resultOf(ClientError::Outcome outcome);

    std::array<std::array<quint64, Results>, Calls> calls {};
    quint64 callsOf(Call call, Result result) const
    {
        return calls[static_cast<std::size_t>(call)][static_cast<std::size_t>(result)];
    }

    // How long the calls took, as a histogram per call: durations[call][i] counts the calls
    // that took at most DurationBounds[i] seconds and more than the bound before it; the last
    // counts those above every bound. Their count is the call's sum over results.
    static constexpr std::array<double, 13> DurationBounds { 0.001, 0.0025, 0.005, 0.01, 0.025,
        0.05, 0.1, 0.25, 0.5, 1.0, 2.5, 5.0, 10.0 };
    static constexpr std::size_t DurationBuckets = DurationBounds.size() + 1;
    std::array<std::array<quint64, DurationBuckets>, Calls> durations {};
    std::array<std::chrono::steady_clock::duration, Calls> durationSums {};
    // The bucket a call that took this long goes into.
    static std::size_t durationBucket(std::chrono::steady_clock::duration took);

    quint64 picturesFetched = 0; // screen cycles that brought a picture
    quint64 picturesServed = 0; // requests answered with one of them
    quint64 channelPagesServed = 0;
    quint64 readingsServed = 0;

    bool up = false;
    quint64 downs = 0; // times the instrument went down
    // Times it came back after being down, and logins the strict calls made by themselves
    // because the instrument had forgotten the owner's (it restarted meanwhile).
    quint64 restartsSeen = 0;
    std::chrono::steady_clock::time_point downSince {};
    QString downReason;
    // Time spent inside calls of the instrument.
    std::chrono::steady_clock::duration busy {};
};

// The call's and the result's names, for logs and metrics.
const char* callName(OwnerCounters::Call call);
const char* resultName(OwnerCounters::Result result);
