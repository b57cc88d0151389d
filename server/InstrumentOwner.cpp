/*
 * Runs the one thread that talks with the instrument and shares what it brings back among many
 * askers. Calls from other threads queue a Completion under m_mutex and wake the thread, or are
 * answered at once when the owner is down or stopped, a page is young enough or a poll need not
 * wait. The thread logs in through bringUp, then lets next choose a control or a turn. Link hooks
 * run on it during its work: they answer held polls, slip one key into a picture cycle and throw
 * Stopping. Completions leave through m_post with m_mutex released.
 */
#include "server/InstrumentOwner.h"

#include "commands/AnswerCheck.h"
#include "commands/Commands.h"
#include "commands/KeyCodes.h"
#include "commands/LogLine.h"
#include "commands/ReadingRetry.h"
#include "core/Clock.h"
#include "link/HttpText.h"
#include "link/Targets.h"

#include <QScopeGuard>

#include <iterator>

using Call = OwnerCounters::Call;
using Result = OwnerCounters::Result;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Thrown from inside an exchange once the owner is asked to stop: it ends the exchange at once.
struct Stopping
{
};

// The outcomes after which the instrument cannot be used until the owner has logged in again.
bool takesDown(ClientError::Outcome outcome)
{
    using Outcome = ClientError::Outcome;
    // Other outcomes, such as StayedBusy, fail the one request and leave the state Up, unless the
    // request was the owner's login.
    return outcome == Outcome::Link || outcome == Outcome::BadAnswer
        || outcome == Outcome::LoginRefused || outcome == Outcome::NotLoggedIn;
}

void append(std::vector<Completion>& to, std::vector<Completion>& from)
{
    // The moved completions are cleared from the source, so none can be answered twice.
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    from.clear();
}

std::shared_ptr<OwnerAnswer> answerArrivedNow()
{
    auto answer = std::make_shared<OwnerAnswer>();
    answer->arrived = SteadyClock::now();
    return answer;
}

} // namespace

InstrumentOwner::InstrumentOwner(
    Target target, PasswordSource& passwords, Post post, OwnerSettings settings)
    : m_target(std::move(target))
    , m_passwords(passwords)
    , m_post(std::move(post))
    , m_settings(settings)
    , m_session(m_target, m_passwords)
{
    // Made before the thread starts, so refusalNow and the thread have it ready at their first
    // use.
    auto stopped = std::make_shared<OwnerAnswer>();
    stopped->status = OwnerAnswer::Status::Stopped;
    stopped->text = QStringLiteral("The server stopped before the instrument answered.");
    m_stoppedAnswer = std::move(stopped);
    // The names are fixed here. dataFile refuses other names, and doDataFiles divides by the size
    // of this list, which therefore must not be empty.
    m_dataFiles.emplace_back(DataFile::Spectra, std::vector<Completion> {});
    m_dataFiles.emplace_back(DataFile::Oscilloscope, std::vector<Completion> {});

    const auto stopHere = [this] {
        if (m_stopping.load())
            throw Stopping {};
    };
    const auto betweenExchanges = [this, stopHere] {
        stopHere();
        // Only polls held for PollHold are answered here, with "busy": a poll is held only while a
        // key is being carried out.
        answerPolls(false, true);
    };
    m_session.link().setWhileWaiting(betweenExchanges);
    m_session.link().BetweenPolls = betweenExchanges;
    m_session.link().KeyTaken = [this] { keyTaken(); };
    m_session.link().PauseBeforePoll
        = [this](std::chrono::milliseconds pause) { return pauseBeforePoll(pause); };
    // Started last, because run uses the hooks and the stopped answer set above.
    m_thread = std::thread([this] { run(); });
}

InstrumentOwner::~InstrumentOwner() { stop(); }

void InstrumentOwner::stop()
{
    {
        // The flag changes under the lock although it is atomic. Otherwise the thread could test
        // it, miss the notification and then go to sleep.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // Two callers may stop at once, the destructor among them. The second waits here until the
    // thread has ended and then finds nothing to join. The owner's own thread must not come here,
    // since it would join itself.
    std::lock_guard joining(m_joinMutex);
    if (m_thread.joinable())
        m_thread.join();
}

OwnerCounters InstrumentOwner::counters() const
{
    std::lock_guard lock(m_mutex);
    return m_counters;
}

// ------------------------------------------------------------------ requests, from any thread

SharedAnswer InstrumentOwner::refusalNow() const
{
    // The caller holds m_mutex. Null means that the request may be queued; this includes the time
    // before the first login, when requests wait for its result.
    if (m_state == State::Stopped || m_stopping.load())
        return m_stoppedAnswer;
    if (m_state == State::Down)
        return m_downAnswer;
    return nullptr;
}

void InstrumentOwner::answerNow(Completion done, const SharedAnswer& answer)
{
    // Called with m_mutex released throughout this code, so a completion that asks the owner for
    // something more does not meet a lock held by its own caller.
    m_post([done = std::move(done), answer] { done(answer); });
}

void InstrumentOwner::answerAll(std::vector<Completion>& waiting, const SharedAnswer& answer)
{
    for (Completion& done : waiting)
        answerNow(std::move(done), answer);
    waiting.clear();
}

void InstrumentOwner::picture(Completion done)
{
    SharedAnswer now;
    {
        std::lock_guard lock(m_mutex);
        now = refusalNow();
        if (!now) {
            // `done` is moved only on this path, which returns; below the lock it is still whole.
            // The other request methods follow the same pattern.
            m_pictures.push_back(std::move(done));
            m_changed.notify_all();
            return;
        }
    }
    answerNow(std::move(done), now);
}

void InstrumentOwner::setMaxAge(std::chrono::milliseconds maxAge)
{
    std::lock_guard lock(m_mutex);
    m_settings.maxAge = maxAge;
}

void InstrumentOwner::askPage(CachedPage& page, quint64& served, Completion done)
{
    SharedAnswer now;
    {
        std::lock_guard lock(m_mutex);
        now = refusalNow();
        // With a maxAge of 500 ms, a page that arrived 300 ms ago is served from here, and one 500
        // ms old is fetched again. A maxAge of zero turns the reuse off. A refusal comes first and
        // is not counted as served.
        if (!now && page.last && SteadyClock::now() - page.last->arrived < m_settings.maxAge) {
            now = page.last;
            ++served;
        }
        if (!now) {
            page.waiting.push_back(std::move(done));
            m_changed.notify_all();
            return;
        }
    }
    answerNow(std::move(done), now);
}

void InstrumentOwner::channels(Completion done)
{
    askPage(m_channels, m_counters.channelPagesServed, std::move(done));
}

void InstrumentOwner::reading(Completion done)
{
    askPage(m_reading, m_counters.readingsServed, std::move(done));
}

void InstrumentOwner::dataFile(const QByteArray& file, Completion done)
{
    SharedAnswer now;
    {
        std::lock_guard lock(m_mutex);
        now = refusalNow();
        if (!now) {
            // A known name is queued and returns from inside the loop. An unknown one falls
            // through and is refused below, but only while the owner is not down or stopped; then
            // that answer goes first.
            for (auto& [name, waiting] : m_dataFiles)
                if (name == file) {
                    waiting.push_back(std::move(done));
                    m_changed.notify_all();
                    return;
                }
        }
    }
    if (!now) {
        auto refused = answerArrivedNow();
        refused->status = OwnerAnswer::Status::Refused;
        refused->outcome = ClientError::Outcome::ArgumentRefused;
        refused->text = QStringLiteral("No such data file: ") + QString::fromLatin1(file);
        now = std::move(refused);
    }
    answerNow(std::move(done), now);
}

void InstrumentOwner::control(Call call, QByteArray text, Completion done)
{
    SharedAnswer now;
    {
        std::lock_guard lock(m_mutex);
        now = refusalNow();
        if (!now) {
            // Keys, values and store commands share one queue and so go out in the order in which
            // they were asked.
            m_controls.push_back(Control { call, std::move(text), std::move(done) });
            m_changed.notify_all();
            return;
        }
    }
    answerNow(std::move(done), now);
}

void InstrumentOwner::storeOscilloscopeData(Completion done)
{
    control(Call::StoreData, {}, std::move(done));
}

void InstrumentOwner::key(char code, Completion done)
{
    // Exactly one byte, since doControl reads the code back with at(0).
    control(Call::Key, QByteArray(1, code), std::move(done));
}

void InstrumentOwner::value(QByteArray text, Completion done)
{
    control(Call::Value, std::move(text), std::move(done));
}

void InstrumentOwner::busyPoll(Completion done)
{
    SharedAnswer now;
    {
        std::lock_guard lock(m_mutex);
        now = refusalNow();
        if (!now) {
            // Held rather than answered, so the client hears the end of the key as soon as the
            // owner knows it. No wake-up is needed: answerPolls runs from the link's hooks and
            // when the key ends. After StayedBusy the poll is answered "busy" at once.
            if (m_keyState == KeyState::Busy) {
                m_polls.emplace_back(SteadyClock::now(), std::move(done));
                return;
            }
            auto answer = answerArrivedNow();
            answer->busy = m_keyState == KeyState::StayedBusy;
            now = std::move(answer);
        }
    }
    answerNow(std::move(done), now);
}

// ------------------------------------------------------------------ the owner's thread

void InstrumentOwner::keyTaken()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_keyDone)
            return; // a picture cycle's "S": no one's key
        // Set before the sender is answered, so a client that polls as soon as it hears of its key
        // finds Busy and is held.
        m_keyState = KeyState::Busy;
    }
    // The exchange leaves m_keyDone empty, so keyEnded does not answer the same key again.
    answerNow(std::exchange(m_keyDone, {}), answerArrivedNow());
}

// With `all`, each held poll is answered; without it, only those that have waited at least
// PollHold, while younger ones stay. They are taken out under the lock and answered after it, with
// one shared answer.
void InstrumentOwner::answerPolls(bool all, bool busy)
{
    std::vector<Completion> answered;
    {
        std::lock_guard lock(m_mutex);
        if (m_polls.empty())
            return;
        const SteadyClock::time_point heldSince = SteadyClock::now() - PollHold;
        std::erase_if(m_polls, [&](auto& poll) {
            if (!all && poll.first > heldSince)
                return false;
            answered.push_back(std::move(poll.second));
            return true;
        });
    }
    if (answered.empty())
        return;
    auto answer = answerArrivedNow();
    answer->busy = busy;
    answerAll(answered, answer);
}

// Passes the time before a busy poll and returns whether a control user's key went out meanwhile.
// Outside a picture cycle, or once the cycle has sent its one key, it sleeps the plain pause and
// returns false.
bool InstrumentOwner::pauseBeforePoll(std::chrono::milliseconds pause)
{
    // A key's own polls: nothing else goes while the instrument carries the key out.
    if (!m_cycleTakesControl) {
        Clock::current().sleep(static_cast<quint32>(pause.count()));
        return false;
    }
    // A key that is taken starts the pause afresh: with a pause of 500 ms and a key exchange
    // ending at 200 ms, the wait ends at about 700 ms. A key not taken leaves this first deadline
    // in place.
    SteadyClock::time_point until = SteadyClock::now() + pause;
    bool sent = false;
    for (;;) {
        std::optional<Control> control;
        {
            std::unique_lock lock(m_mutex);
            const auto keyNext = [this] {
                return m_cycleTakesControl && !m_controls.empty()
                    && m_controls.front().call == Call::Key;
            };
            // Wakes early only for a stop or for a key at the head of the queue. A value or store
            // command at the head keeps the keys behind it waiting, so the order of controls
            // holds.
            m_changed.wait_until(lock, until, [&] { return m_stopping.load() || keyNext(); });
            if (m_stopping.load())
                throw Stopping {};
            if (!keyNext())
                return sent;
            // Taken out under the lock but sent after it, so clients can queue requests during the
            // exchange.
            control = std::move(m_controls.front());
            m_controls.pop_front();
        }
        // One a cycle: what comes after it waits until the instrument is ready again.
        m_cycleTakesControl = false;
        if (sendDuringPause(std::move(*control))) {
            sent = true;
            until = SteadyClock::now() + pause;
        }
    }
}

bool InstrumentOwner::sendDuringPause(Control control)
{
    // Its completion waits here, so that a failure of this exchange answers it.
    m_sentInPause = SentInPause { control.call, SteadyClock::now(), std::move(control.done) };
    const QByteArray answer
        = m_session.link().HandleConnection(Targets::Remote.toByteArray() + control.text);
    if (answer.contains(Marker::NoAuthentication)) {
        // Not taken: it goes again once the cycle has logged in, or after the cycle.
        control.done = std::move(m_sentInPause->done);
        // Cleared so that keyInPauseEnded neither counts nor answers this key. It goes back to the
        // head of the queue, ahead of controls that came meanwhile.
        m_sentInPause.reset();
        std::lock_guard lock(m_mutex);
        m_controls.push_front(std::move(control));
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        // Busy before the answer, as in keyTaken.
        m_keyState = KeyState::Busy;
    }
    answerNow(std::exchange(m_sentInPause->done, {}), answerArrivedNow());
    return true;
}

// Settles what the pause of a picture cycle left behind. A key whose exchange failed still has its
// completion, which joins `own` to get the cycle's error; one already answered is only counted.
// Without a state the polls stay held, for failed or the end of run to answer.
void InstrumentOwner::keyInPauseEnded(
    std::optional<KeyState> state, Result result, std::vector<Completion>& own)
{
    if (m_sentInPause) {
        // The cycle counts the instrument's time; the key counts itself.
        count(m_sentInPause->call, result, m_sentInPause->began, false);
        if (m_sentInPause->done)
            own.push_back(std::move(m_sentInPause->done));
        m_sentInPause.reset();
    }
    if (!state)
        return;
    {
        std::lock_guard lock(m_mutex);
        // Ready once the cycle's polls say so, whoever's key it was; stayed busy only when
        // a control user's key was among the polls' work.
        if (*state == KeyState::Ready || m_keyState == KeyState::Busy)
            m_keyState = *state;
    }
    // The cycle's polls are over, so no held poll has anything left to wait for.
    answerPolls(true, *state == KeyState::StayedBusy);
}

// The state is read anew in each round, because any exchange can leave it Down, and bringUp must
// then log in before more work is taken. Stopping, from wherever it is thrown, ends here.
void InstrumentOwner::run()
{
    try {
        for (;;) {
            bool up = false;
            {
                std::lock_guard lock(m_mutex);
                up = m_state == State::Up;
            }
            if (!up && !bringUp())
                break;
            std::optional<Control> control;
            std::optional<Turn> turn;
            if (!next(control, turn))
                break;
            if (control)
                doControl(std::move(*control));
            else if (*turn == Turn::Pictures)
                doPictures();
            else if (*turn == Turn::Channels)
                doPage(Call::Channels);
            else if (*turn == Turn::Reading)
                doPage(Call::Reading);
            else
                doDataFiles();
        }
    } catch (const Stopping&) {
        // An exchange ended by stop(): what waited for it is answered below.
    }
    std::vector<Completion> waiting;
    {
        // The state changes and the queues empty under one lock. A request that came before is in
        // `waiting`, and one that comes after gets the stopped answer from refusalNow, so none is
        // left in a queue without a thread.
        std::lock_guard lock(m_mutex);
        m_state = State::Stopped;
        m_counters.up = false;
        waiting = takeAllWaiting();
    }
    answerAll(waiting, m_stoppedAnswer);
}

// Tries to log in until it works, and returns false when stopped. The first try goes at once;
// after a failure the state is Down and the wait follows the number of failures in a row.
bool InstrumentOwner::bringUp()
{
    for (;;) {
        bool down = false;
        int failures = 0;
        {
            std::lock_guard lock(m_mutex);
            down = m_state == State::Down;
            failures = m_failuresInARow;
        }
        if (down)
            waitFor(backOffAfter(failures));
        // Needed after the wait, which also ends early on a stop.
        if (m_stopping.load())
            return false;
        const SteadyClock::time_point began = SteadyClock::now();
        try {
            // Counted before the try, so that a failed one counts as the owner's too.
            ++m_ownLogins;
            m_session.logIn();
        } catch (const ClientError& error) {
            count(Call::Login, OwnerCounters::resultOf(error.outcome()), began);
            // No client asked for this login, so `none` is empty; failed answers those who are
            // waiting in the queues.
            std::vector<Completion> none;
            failed(error, Call::Login, none);
            continue;
        } catch (const Stopping&) {
            count(Call::Login, Result::Stopped, began);
            throw;
        }
        count(Call::Login, Result::Done, began);
        bool back = false;
        {
            std::lock_guard lock(m_mutex);
            // Only a return from Down is a comeback; the first login after the start is not.
            back = m_state == State::Down;
            if (back)
                ++m_comebacks;
            m_state = State::Up;
            m_failuresInARow = 0;
            m_downAnswer.reset();
            m_counters.up = true;
            m_counters.downReason.clear();
            // Comebacks plus the logins that bringUp did not start. With 1 comeback, 5 passwords
            // asked and 3 own logins it gives 1 + (5 - 3) = 3. count works it out the same way
            // after each call.
            m_counters.restartsSeen = m_comebacks + (m_passwords.asked - m_ownLogins);
        }
        // Outside the lock: a log that cannot be written must not hold up the clients' loop.
        if (m_settings.log)
            m_settings.log(QStringLiteral("instrument %1 %2")
                               .arg(m_target.where(),
                                   back ? QStringLiteral("is back") : QStringLiteral("is up")));
        return true;
    }
}

// Controls go before all else. The turns then rotate, so steady requests for one kind cannot keep
// the others out. Returns true with exactly one of `control` and `turn` set, and false only on a
// stop.
bool InstrumentOwner::next(std::optional<Control>& control, std::optional<Turn>& turn)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopping.load())
            return false;
        if (!m_controls.empty()) {
            control = std::move(m_controls.front());
            m_controls.pop_front();
            return true;
        }
        for (int i = 0; i < Turns; ++i) {
            // The search starts after the turn served last. If turn 0 was served, m_nextTurn is 1,
            // and turn 0 is looked at last, even when it has new work.
            const int t = (m_nextTurn + i) % Turns;
            const auto candidate = static_cast<Turn>(t);
            if (hasWork(candidate)) {
                turn = candidate;
                m_nextTurn = (t + 1) % Turns;
                return true;
            }
        }
        // Needs no predicate: each wake-up, meant or not, goes round the loop and looks at
        // everything again.
        m_changed.wait(lock);
    }
}

bool InstrumentOwner::hasWork(Turn turn) const
{
    // The caller holds m_mutex. DataFiles leaves the switch because its requests are spread over
    // one queue for each file.
    switch (turn) {
    case Turn::Pictures:
        return !m_pictures.empty();
    case Turn::Channels:
        return !m_channels.waiting.empty();
    case Turn::Reading:
        return !m_reading.waiting.empty();
    case Turn::DataFiles:
        break;
    }
    for (const auto& file : m_dataFiles)
        if (!file.second.empty())
            return true;
    return false;
}

// Sends one control and answers it once. A key's completion sits in m_keyDone until keyTaken uses
// it, other completions in `own`. keyEnded moves one that was never used into `own`, so an error
// or a stop still reaches its sender.
void InstrumentOwner::doControl(Control control)
{
    const SteadyClock::time_point began = SteadyClock::now();
    std::vector<Completion> own;
    bool stored = false;
    {
        std::lock_guard lock(m_mutex);
        // Clears a StayedBusy left by an earlier key, so polls hear "not busy" until the
        // instrument takes this one.
        m_keyState = KeyState::Ready;
    }
    // A key is answered as soon as the instrument took it (keyTaken); its busy polls are
    // the owner's, and the client's own polls wait for their word.
    const auto keyEnded = [this, &own](KeyState state) {
        if (m_keyDone)
            own.push_back(std::exchange(m_keyDone, {}));
        {
            std::lock_guard lock(m_mutex);
            m_keyState = state;
        }
        answerPolls(true, state == KeyState::StayedBusy);
    };
    if (control.call == Call::Key)
        m_keyDone = std::move(control.done);
    else
        own.push_back(std::move(control.done));
    try {
        if (control.call == Call::Key) {
            try {
                m_session.key(control.text.at(0));
            } catch (const ClientError& error) {
                // Settles the polls, then throws on, so that the outer handler counts the call and
                // answers `own`.
                keyEnded(error.outcome() == ClientError::Outcome::StayedBusy ? KeyState::StayedBusy
                                                                             : KeyState::Ready);
                throw;
            } catch (const Stopping&) {
                keyEnded(KeyState::Ready);
                throw;
            }
            keyEnded(KeyState::Ready);
        } else if (control.call == Call::Value)
            m_session.sendValueText(control.text);
        else {
            // The command alone, answered as soon as the instrument took it, as the instrument
            // answers it: a client reads an answer's end from a second's silence, so the
            // second the instrument then takes to write the file is waited below instead.
            m_session.withLogin([this] {
                // False tells withLogin that the instrument did not know the login.
                return !m_session.link()
                            .HandleConnection(Targets::StoreOscilloscope)
                            .contains(Marker::NoAuthentication);
            });
            stored = true;
        }
    } catch (const ClientError& error) {
        count(control.call, OwnerCounters::resultOf(error.outcome()), began);
        failed(error, control.call, own);
        return;
    } catch (const Stopping&) {
        // It may have gone out: it is not sent again, and its sender hears it stopped.
        count(control.call, Result::Stopped, began);
        answerAll(own, m_stoppedAnswer);
        throw;
    }
    count(control.call, Result::Done, began);
    // For a key that was taken, `own` is empty here, because keyTaken has already answered it.
    answerAll(own, answerArrivedNow());
    if (stored)
        waitFor(std::chrono::milliseconds(1000));
}

// One cycle serves all who wait for a picture: it sends the Screen key, waits until the instrument
// is ready, gathers the requests and fetches the picture. During the wait before a poll,
// pauseBeforePoll may send one queued key.
void InstrumentOwner::doPictures()
{
    const SteadyClock::time_point began = SteadyClock::now();
    // Kept outside the lambda, so requests already taken from m_pictures are not lost if the
    // lambda runs more than once or throws.
    std::vector<Completion> cycle;
    QByteArray picture;
    // However the cycle ends, its pause sends nothing more.
    const auto noMore = qScopeGuard([this] { m_cycleTakesControl = false; });
    try {
        m_session.withLogin([&] {
            // Open only around sendKey. Once the screen is requested, a key could change what the
            // picture shows.
            m_cycleTakesControl = true;
            const bool keyed = m_session.sendKey(KeyCode::Screen);
            m_cycleTakesControl = false;
            if (!keyed)
                return false;
            // Ready again, after a key sent during the pause too.
            keyInPauseEnded(KeyState::Ready, Result::Done, cycle);
            {
                // Whoever asked before the screen request goes out gets this cycle's picture;
                // whoever asks after it waits for the next one.
                std::lock_guard lock(m_mutex);
                append(cycle, m_pictures);
            }
            // As Session::screenshot checks it: split once, the whole HTTP already checked.
            const QByteArray answer = requestScreen(m_session.link());
            ResponseParts parts = splitResponse(answer);
            const AnswerCheck::Fault fault = AnswerCheck::pictureFault(parts);
            // The marker is looked for only when the body is not a JPEG, so the same bytes inside
            // a proper picture are not read as a refusal.
            if (fault == AnswerCheck::Fault::NotJpeg && answer.contains(Marker::NoAuthentication))
                return false;
            m_session.refuseUnless(fault);
            picture = std::move(parts.body);
            return true;
        });
    } catch (const ClientError& error) {
        const Result result = OwnerCounters::resultOf(error.outcome());
        count(Call::Picture, result, began);
        // A fall answers the polls with itself; short of one, they hear how the polls ended.
        std::optional<KeyState> state;
        if (error.outcome() == ClientError::Outcome::StayedBusy)
            state = KeyState::StayedBusy;
        else if (!takesDown(error.outcome()))
            state = KeyState::Ready;
        // Runs before failed, so the completion of a key whose exchange broke is in `cycle` when
        // the error is handed out.
        keyInPauseEnded(state, result, cycle);
        {
            std::lock_guard lock(m_mutex);
            // Requests that came during the failed cycle share its error rather than wait for
            // another.
            append(cycle, m_pictures);
        }
        failed(error, Call::Picture, cycle);
        return;
    } catch (const Stopping&) {
        count(Call::Picture, Result::Stopped, began);
        keyInPauseEnded(std::nullopt, Result::Stopped, cycle);
        answerAll(cycle, m_stoppedAnswer);
        throw;
    }
    auto answer = answerArrivedNow();
    answer->bytes = std::move(picture);
    count(Call::Picture, Result::Done, began);
    // Called before the answer is shared with any client and with the lock released, so a slow
    // receiver does not block requests.
    if (m_settings.fetched)
        m_settings.fetched(Call::Picture, *answer);
    {
        std::lock_guard lock(m_mutex);
        ++m_counters.picturesFetched;
        // Only picture requests are in `cycle` here: a key sent during the pause had its answer
        // already, so keyInPauseEnded added nothing.
        m_counters.picturesServed += cycle.size();
    }
    answerAll(cycle, answer);
}

// The requests stay in page.waiting during the fetch and are taken only at its end, so those that
// come meanwhile share the result. On a stop they are still there, and run answers them.
void InstrumentOwner::doPage(Call call)
{
    CachedPage& page = call == Call::Channels ? m_channels : m_reading;
    const SteadyClock::time_point began = SteadyClock::now();
    auto answer = std::make_shared<OwnerAnswer>();
    try {
        // As Session::channels and Session::reading check them, the body kept as it came.
        m_session.withLogin([&] {
            if (call == Call::Channels) {
                const ChannelPage page = fetchChannelPage(m_session.link());
                // False, here and for the reading, means not logged in; a page that is wrong in
                // another way throws from refuseUnless.
                if (page.notLoggedIn)
                    return false;
                m_session.refuseUnless(AnswerCheck::channelPageFault(page.page));
                answer->channels = page.channels();
                answer->page = splitResponse(page.page).body;
                return true;
            }
            const QByteArray whole = requestReading(m_session.link());
            if (whole.contains(Marker::NoAuthentication))
                return false;
            ResponseParts parts = splitResponse(whole);
            m_session.refuseUnless(AnswerCheck::readingFault(parts));
            // `page` keeps the body as it came, while `bytes` gets it with its line breaks folded.
            // The copy has to come first, because the next line moves the body away.
            answer->page = parts.body;
            answer->bytes = foldLineBreaks(std::move(parts.body));
            return true;
        });
    } catch (const ClientError& error) {
        count(call, OwnerCounters::resultOf(error.outcome()), began);
        std::vector<Completion> waiting;
        {
            std::lock_guard lock(m_mutex);
            waiting = std::exchange(page.waiting, {});
        }
        failed(error, call, waiting);
        return;
    } catch (const Stopping&) {
        count(call, Result::Stopped, began);
        throw;
    }
    answer->arrived = SteadyClock::now();
    count(call, Result::Done, began);
    if (m_settings.fetched)
        m_settings.fetched(call, *answer);
    std::vector<Completion> waiting;
    {
        // Everyone who asked while it was on its way gets it, and whoever asks within
        // max-age of now.
        std::lock_guard lock(m_mutex);
        // The new page and the emptied queue appear under one lock: a request was either waiting
        // and gets this answer, or comes later and can find it in `last`.
        page.last = answer;
        waiting = std::exchange(page.waiting, {});
        (call == Call::Channels ? m_counters.channelPagesServed : m_counters.readingsServed)
            += waiting.size();
    }
    answerAll(waiting, answer);
}

// Takes the whole queue of one file before the download starts, unlike doPage, so a request that
// comes during the download gets a newer copy of the file.
void InstrumentOwner::doDataFiles()
{
    QByteArray file;
    std::vector<Completion> waiting;
    {
        // One file a turn, in turn, so a long download of one does not hold the other back;
        // the requests waiting now share this fetch, later ones wait for the next.
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_dataFiles.size() && file.isEmpty(); ++i) {
            auto& [name, queue] = m_dataFiles[(m_nextFile + i) % m_dataFiles.size()];
            if (!queue.empty()) {
                file = name;
                waiting = std::exchange(queue, {});
                // With two files and m_nextFile at 1, an empty queue at 1 leads to file 0 at i =
                // 1, and m_nextFile becomes (1 + 1 + 1) % 2 = 1: the other file is first next
                // time.
                m_nextFile = (m_nextFile + i + 1) % m_dataFiles.size();
            }
        }
    }
    if (file.isEmpty())
        return;
    const SteadyClock::time_point began = SteadyClock::now();
    QByteArray bytes;
    try {
        bytes = m_session.download(file, LastAnswer::HandedOver);
    } catch (const ClientError& error) {
        count(Call::DataFile, OwnerCounters::resultOf(error.outcome()), began);
        failed(error, Call::DataFile, waiting);
        return;
    } catch (const Stopping&) {
        count(Call::DataFile, Result::Stopped, began);
        // These completions are no longer in m_dataFiles, so run would not find them; they must be
        // answered before the throw.
        answerAll(waiting, m_stoppedAnswer);
        throw;
    }
    count(Call::DataFile, Result::Done, began);
    auto answer = answerArrivedNow();
    answer->bytes = std::move(bytes);
    answerAll(waiting, answer);
}

// Turns an error into the answer for `own` and, when the instrument falls, for all who are queued.
// Later failures renew the text but keep the time: after a fall at 10:00:00 and a failed login at
// 10:00:05, downSince is still 10:00:00, `downs` has grown by one and m_failuresInARow by two.
void InstrumentOwner::failed(const ClientError& error, Call call, std::vector<Completion>& own)
{
    auto answer = answerArrivedNow();
    answer->outcome = error.outcome();
    answer->text = error.textWithCause();
    std::vector<Completion> others;
    bool fell = false;
    // A failed login is the owner's own: the instrument stays down until one works.
    if (takesDown(error.outcome()) || call == Call::Login) {
        answer->status = OwnerAnswer::Status::Down;
        std::lock_guard lock(m_mutex);
        if (m_state == State::Down && m_downAnswer) {
            answer->downSince = m_downAnswer->downSince;
            answer->downSinceDate = m_downAnswer->downSinceDate;
        } else {
            answer->downSince = answer->arrived;
            answer->downSinceDate = std::chrono::system_clock::now();
            ++m_counters.downs;
            fell = true;
        }
        m_state = State::Down;
        ++m_failuresInARow;
        m_downAnswer = answer;
        // Nothing served from before the fall: after it, the pages are fetched again.
        m_channels.last.reset();
        m_reading.last.reset();
        m_counters.up = false;
        m_counters.downSince = answer->downSince;
        m_counters.downReason = answer->text;
        // Under the same lock as the change to Down, so no request can slip into a queue after it
        // was emptied; later ones get m_downAnswer.
        others = takeAllWaiting();
    } else {
        answer->status = OwnerAnswer::Status::Refused;
    }
    // Once a fall, not at every try of the back-off; outside the lock, as in bringUp.
    if (fell && m_settings.log)
        m_settings.log(
            QStringLiteral("instrument %1 is down: %2").arg(m_target.where(), answer->text));
    // Both lists share one answer, which is not changed after it became m_downAnswer.
    answerAll(own, answer);
    answerAll(others, answer);
}

// The caller holds m_mutex and answers the returned completions after releasing it. The queues are
// left empty, and the key state goes back to Ready, so no new poll is held for a key that nobody
// follows any more.
std::vector<Completion> InstrumentOwner::takeAllWaiting()
{
    std::vector<Completion> all;
    for (Control& control : m_controls)
        all.push_back(std::move(control.done));
    m_controls.clear();
    for (auto& poll : m_polls)
        all.push_back(std::move(poll.second));
    m_polls.clear();
    m_keyState = KeyState::Ready;
    append(all, m_pictures);
    append(all, m_channels.waiting);
    append(all, m_reading.waiting);
    for (auto& file : m_dataFiles)
        append(all, file.second);
    return all;
}

// Takes m_mutex itself, so it must not be called with the lock held. `ownTime` is false for a key
// sent inside a picture cycle: a cycle of 900 ms that holds a key of 100 ms adds 900 ms to `busy`,
// not 1000.
void InstrumentOwner::count(Call call, Result result, SteadyClock::time_point began, bool ownTime)
{
    const SteadyClock::duration took = SteadyClock::now() - began;
    std::lock_guard lock(m_mutex);
    const auto index = static_cast<std::size_t>(call);
    ++m_counters.calls[index][static_cast<std::size_t>(result)];
    ++m_counters.durations[index][OwnerCounters::durationBucket(took)];
    m_counters.durationSums[index] += took;
    if (ownTime)
        m_counters.busy += took;
    // A login a strict call made by itself: the instrument had forgotten the owner's.
    m_counters.restartsSeen = m_comebacks + (m_passwords.asked - m_ownLogins);
}

// Ends early only on a stop. New requests also notify m_changed, but the predicate sends the
// thread back to sleep for the rest of the pause.
void InstrumentOwner::waitFor(std::chrono::milliseconds pause)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, pause, [this] { return m_stopping.load(); });
}
