#pragma once

#include "client/ClientError.h"
#include "commands/ChannelParse.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <memory>

// What an instrument's owner hands back for one request. One answer is made per exchange and
// shared by every client that waits for it: the bytes are never copied per client.
struct OwnerAnswer
{
    enum class Status {
        Done, // the instrument gave what was asked
        Refused, // the instrument answered, but not with what was asked (outcome, text)
        Down, // the instrument cannot be reached or used: since downSince, for outcome and text
        Stopped, // the owner stopped before it could ask
    };
    Status status = Status::Done;
    // A picture's JPEG, a reading's folded body or a data file, as the strict calls give them.
    QByteArray bytes;
    // The channel page's or the reading's body as the instrument sent it, for whoever serves
    // it on unchanged.
    QByteArray page;
    // The channel page's four readouts.
    std::array<ChannelReading, 4> channels {};
    // A busy poll's answer: the instrument is still carrying out a key.
    bool busy = false;
    // When the instrument's answer (or the failure) came: how old the answer is.
    std::chrono::steady_clock::time_point arrived {};

    // For Refused and Down: how the call ended and the text a user reads for it.
    ClientError::Outcome outcome = ClientError::Outcome::Link;
    QString text;
    // For Down: since when the instrument is down, on the steady clock and as a date.
    std::chrono::steady_clock::time_point downSince {};
    std::chrono::system_clock::time_point downSinceDate {};

    bool done() const { return status == Status::Done; }
};

using SharedAnswer = std::shared_ptr<const OwnerAnswer>;
// Hears a request's answer, on the thread that `Post` runs it on.
using Completion = std::function<void(const SharedAnswer& answer)>;
// Runs a function on the clients' own thread (their event loop's); called from any thread.
using Post = std::function<void(std::function<void()> work)>;
