#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// A misbehaviour the simulated instrument can be told to show, for reliability tests.
// sim/README.md describes each one and its argument.
struct SimFault
{
    enum class Kind {
        None,
        Reset, // headers and half the body, then a connection reset
        Close, // the request is read, then the connection is closed unanswered
        Silent, // the answer, then the connection stays open and silent for arg seconds
        Slow, // one byte every 900 ms for arg seconds, then the rest
        Large, // the body is arg MiB of text
        Garbage, // arg bytes that are no HTTP at all
        WrongType, // every answer claims application/octet-stream
        TruncatedJpeg, // the display picture stops halfway
        CorruptJpeg, // arg 0: scrambled picture data; arg 1: a broken Huffman table
        Busy, // the instrument stays busy for arg seconds after every key
        RefuseLogin, // every login is refused
        LostLogin, // the login is forgotten after arg more answers
        Restart, // the listener closes for arg seconds and comes back with every login forgotten
        Drop, // arg percent of the requests, drawn at random from a seed, are closed unanswered
    };

    Kind kind = Kind::None;
    int arg = 0;

    // "NAME" or "NAME:ARG"; the argument takes its default when left out.
    static std::optional<SimFault> parse(QByteArrayView text);
    static std::optional<SimFault> make(QByteArrayView name, std::optional<int> arg);
    // "NAME:ARG", or "NAME" for faults without an argument.
    QByteArray text() const;
};
