#pragma once

#include "client/PasswordSource.h"
#include "client/Session.h"
#include "client/Target.h"
#include "server/OwnerAnswer.h"
#include "server/OwnerCounters.h"

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

struct OwnerSettings
{
    // How long a channel page or a reading is served again to whoever asks.
    std::chrono::milliseconds maxAge { 100 };
    // Hears the instrument's events, one line each, on the owner's thread: up, down and why,
    // back. Unset: none.
    std::function<void(const QString& line)> log;
    // Hears every picture, channel page and reading the instrument gave (Picture, Channels,
    // Reading), on the owner's thread as it came: it must not wait. Unset: none.
    std::function<void(OwnerCounters::Call call, const OwnerAnswer& answer)> fetched;
};

// The one thing that talks to one instrument: a strict Session on a thread of its own, never
// more than one exchange at a time. Requests come from any thread and return at once; each
// one's answer goes to its completion through `post`, so no client code runs on the owner's
// thread and the clients' loop never waits for the instrument.
//
// What the instrument gets, in turn: keys, values and the store command first, in the order
// they came; then one screen cycle for every picture request that came before its
// "/screen.jpg" went out; then the channel page and the reading, each fetched at most once
// per max-age; then each data file once for all requests waiting for it. A key that is next
// while a screen cycle pauses before its busy poll goes at once, and the pause starts again
// from it, so that the cycle's polls wait for both and no key waits behind a picture; one a
// cycle, so that whatever comes after it still waits while the instrument is busy. That
// cycle's picture is the one its "S" asked for: the display from before the key.
//
// A failed exchange or a refused login takes the instrument down: every waiting request and
// every new one is answered with that failure at once, while the owner logs in again after
// the back-off of a logging run until the instrument is back. Nothing that changes the
// instrument is ever sent twice.
class InstrumentOwner
{
public:
    // The password source outlives the owner; `post` runs a function on the clients' thread.
    InstrumentOwner(
        Target target, PasswordSource& passwords, Post post, OwnerSettings settings = {});
    // Stops (see stop()).
    ~InstrumentOwner();
    InstrumentOwner(const InstrumentOwner&) = delete;
    InstrumentOwner& operator=(const InstrumentOwner&) = delete;

    // A fresh picture: the key "S" with its busy polls, then "/screen.jpg".
    void picture(Completion done);
    // The channel page's readouts and its body, or the last ones if younger than max-age.
    void channels(Completion done);
    // The body of "/data/lia.dat", folded and as it came, or the last one if younger than
    // max-age.
    void reading(Completion done);
    // A data file (DataFile::Spectra or DataFile::Oscilloscope), unchanged.
    void dataFile(const QByteArray& file, Completion done);
    // Tells the instrument to store its oscilloscope data.
    void storeOscilloscopeData(Completion done);
    // Presses a key: answered as soon as the instrument took it; the owner then waits while
    // the instrument is busy before it sends anything else.
    void key(char code, Completion done);
    // The busy poll: Done, with `busy` set while the instrument is still carrying out a
    // control user's key. While the owner polls it, the answer waits for the owner's next
    // word on it, at most PollHold, so that a client hears "ready" as soon as the owner does.
    void busyPoll(Completion done);
    static constexpr std::chrono::milliseconds PollHold { 150 };
    // Sends a value command's text as valueText or scriptNumberText made it.
    void value(QByteArray text, Completion done);

    // Ends the thread within a second, an exchange that runs included, and answers every
    // waiting request (and every later one) as stopped. Idempotent.
    void stop();

    OwnerCounters counters() const;
    const Target& target() const { return m_target; }
    // How long a page is served again from now on (a reload of the configuration).
    void setMaxAge(std::chrono::milliseconds maxAge);

private:
    // The password source, counting the logins: the owner's own, and those a strict call made
    // by itself because the instrument had forgotten the owner's login.
    class CountedPasswords : public PasswordSource
    {
    public:
        explicit CountedPasswords(PasswordSource& inner)
            : m_inner(inner)
        { }
        const std::optional<QString>& password(const Target& target) override
        {
            ++asked;
            return m_inner.password(target);
        }
        QString whyNone() const override { return m_inner.whyNone(); }
        quint64 asked = 0; // owner thread only

    private:
        PasswordSource& m_inner;
    };

    enum class State { Starting, Up, Down, Stopped };
    struct Control
    {
        OwnerCounters::Call call;
        QByteArray text; // the key code, or the value's text
        Completion done;
    };
    // A page that is served again while it is younger than max-age.
    struct CachedPage
    {
        std::vector<Completion> waiting;
        SharedAnswer last;
    };
    enum class Turn { Pictures, Channels, Reading, DataFiles };
    static constexpr int Turns = 4;

    void askPage(CachedPage& page, quint64& served, Completion done);
    void control(OwnerCounters::Call call, QByteArray text, Completion done);

    void run();
    // Logs in (again, after the back-off while down) until it works; false once stopping.
    bool bringUp();
    // Takes the next thing to do, waiting for one; false once stopping.
    bool next(std::optional<Control>& control, std::optional<Turn>& turn);
    // Under the lock.
    bool hasWork(Turn turn) const;
    void doControl(Control control);
    void doPictures();
    void doPage(OwnerCounters::Call call);
    void doDataFiles();

    // Answers a request at once (down, stopped, cached) through post.
    void answerNow(Completion done, const SharedAnswer& answer);
    void answerAll(std::vector<Completion>& waiting, const SharedAnswer& answer);
    // Whether a request must be answered at once, not queued: the answer then, else null.
    // Called under the lock.
    SharedAnswer refusalNow() const;
    // The failure's answer to its own requests; takes the instrument down for a down outcome
    // and then answers everything waiting with it too.
    void failed(const ClientError& error, OwnerCounters::Call call, std::vector<Completion>& own);
    // `ownTime`: whether the call's time is the instrument's busy time of its own (not a key
    // sent inside a screen cycle, whose time the cycle counts).
    void count(OwnerCounters::Call call, OwnerCounters::Result result,
        std::chrono::steady_clock::time_point began, bool ownTime = true);
    // Everything waiting, taken out of the queues (under the lock).
    std::vector<Completion> takeAllWaiting();
    void waitFor(std::chrono::milliseconds pause);
    // On the owner's thread: the key of the running control was taken; the busy polls held
    // for longer than PollHold (`all`: every one) get `busy`.
    void keyTaken();
    void answerPolls(bool all, bool busy);

    // Where the instrument is in carrying out a control user's key, for the busy polls.
    enum class KeyState {
        Ready,
        Busy, // the owner polls it: polls wait for its word
        StayedBusy, // it stayed busy: polls get "busy" until the owner sends something else
    };

    // The pause before a busy poll (InstrumentLink::PauseBeforePoll): in a screen cycle it
    // sends the next key when one comes, at most one; true when it did.
    bool pauseBeforePoll(std::chrono::milliseconds pause);
    // Sends a key during a screen cycle's pause and answers it once taken; false when the
    // instrument answered "not logged in" (the key is then first in the queue again).
    bool sendDuringPause(Control control);
    // A screen cycle's polls ended: a key sent during its pause is counted with `result`, and
    // its completion, if not yet answered, goes into `own`. With `state` the polls waiting
    // for the instrument's word get it; without, the failure's fall answers them.
    void keyInPauseEnded(
        std::optional<KeyState> state, OwnerCounters::Result result, std::vector<Completion>& own);

    Target m_target;
    CountedPasswords m_passwords;
    Post m_post;
    OwnerSettings m_settings;
    Session m_session;
    std::atomic<bool> m_stopping { false };
    quint64 m_ownLogins = 0; // owner thread only
    std::mutex m_joinMutex;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Starting;
    SharedAnswer m_downAnswer; // while Down
    SharedAnswer m_stoppedAnswer;
    std::deque<Control> m_controls;
    KeyState m_keyState = KeyState::Ready;
    std::vector<std::pair<std::chrono::steady_clock::time_point, Completion>> m_polls;
    Completion m_keyDone; // owner thread only: the running key's, until the key is taken
    // Owner thread only: whether the pause of the running screen cycle may still send a key;
    // and the key it sent, until the cycle's polls end (its completion until it was taken).
    bool m_cycleTakesControl = false;
    struct SentInPause
    {
        OwnerCounters::Call call;
        std::chrono::steady_clock::time_point began;
        Completion done;
    };
    std::optional<SentInPause> m_sentInPause;
    std::vector<Completion> m_pictures;
    CachedPage m_channels;
    CachedPage m_reading;
    std::vector<std::pair<QByteArray, std::vector<Completion>>> m_dataFiles;
    std::size_t m_nextFile = 0;
    int m_nextTurn = 0;
    int m_failuresInARow = 0;
    quint64 m_comebacks = 0;
    OwnerCounters m_counters;

    std::thread m_thread; // last: starts once everything above is there
};
