#pragma once

#include "server/FrontDispatch.h"
#include "server/OwnerAnswer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <chrono>
#include <memory>
#include <string>

// A whole HTTP/1.0 answer, made once and shared by every client it goes to: the front's own
// answer type, so it is written to each client as it is.
using SharedBytes = Answer;

// The answers the server gives in the instrument's own forms (status line, Content-Type,
// Content-Length, blank line, body), so that every client of the instrument reads them as
// it reads the instrument's.
namespace InstrumentAnswers {

// An answer with this status, content type and body.
QByteArray response(
    int code, QByteArrayView contentType, QByteArrayView body, QByteArrayView extraHeaders = {});
// The key interface's answer once every key is done, and the poll's "not busy".
const SharedBytes& keysDone();
const SharedBytes& ready();
// The poll's "busy": the instrument still carries out a key.
const SharedBytes& busy();
// The instrument's refusal: "no_authentication", as it answers a request it does not allow.
const SharedBytes& refusal();
// A key query holding a code no front-panel key sends: nothing went upstream.
const SharedBytes& unknownKey();
// The instrument's not-found page for a path ("... was not found on this server.").
SharedBytes notFound(QByteArrayView path);
// The header of a picture answer that says when the picture came from the instrument, in
// nanoseconds of the steady clock (CLOCK_MONOTONIC): on the same machine a client can tell
// how long the picture took from the instrument's answer to its own receipt. Clients of the
// instrument pass over headers they do not know.
inline constexpr QByteArrayView FetchedHeader { "X-Ostreld-Fetched" };

// The display picture, a channel page, a reading or a data file as the instrument serves it.
// The picture carries the moment it arrived from the instrument (FetchedHeader).
SharedBytes picture(const QByteArray& jpeg, std::chrono::steady_clock::time_point fetched);
SharedBytes htmlPage(const QByteArray& body);
SharedBytes textFile(const QByteArray& body);
// What a client gets when the owner could not do what it asked (a status other than Done):
// 503 with the down header while the instrument is down or the server stops, 502 with the
// refused header when the instrument answered but did not do it.
SharedBytes failure(const OwnerAnswer& answer);
// A key or value refused because `user` from `address` holds the panel since `since`:
// 503 with the held header, nothing sent.
SharedBytes held(const std::string& user, const std::string& address,
    std::chrono::system_clock::time_point since);
// The release of the panel: let go, or nobody held it.
const SharedBytes& released();
const SharedBytes& noneHeld();

} // namespace InstrumentAnswers
