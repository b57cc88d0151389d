#include "server/InstrumentProtocol.h"

#include "commands/Commands.h"
#include "commands/KeyCodes.h"
#include "link/Targets.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

namespace Answers = InstrumentAnswers;

namespace {

constexpr QByteArrayView RemotePath { "/cgi-bin/remote.cgi" };
constexpr QByteArrayView ReleasePath { "/ostreld/release" };

// The part after "/cgi-bin/remote.cgi?"; nullopt for another target.
std::optional<QByteArrayView> remoteQuery(QByteArrayView target)
{
    if (target == RemotePath)
        return QByteArrayView();
    if (!target.startsWith(Targets::Remote))
        return std::nullopt;
    return target.sliced(Targets::Remote.size());
}

// As the instrument tells a value from key codes: more than one character, all digits but at
// most one point. A single character is always a key, for the digit keys would read as one.
bool isValueCommand(QByteArrayView query)
{
    return query.size() > 1 && std::all_of(query.begin(), query.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.';
    }) && std::count(query.begin(), query.end(), '.') <= 1;
}

bool isKeyCode(char code)
{
    if (code == KeyCode::Screen)
        return true;
    const auto keys = namedKeys();
    return std::any_of(
        keys.begin(), keys.end(), [code](const NamedKey& key) { return key.code == code; });
}

} // namespace

// What the answers on their way share with the protocol: they may outlive it.
struct InstrumentProtocol::Shared
{
    // An answer of the owner and the whole HTTP answer made of it, made once for everyone
    // who gets that answer.
    struct Made
    {
        SharedAnswer source;
        SharedBytes whole;
    };

    // An "S" of an address and the cycle it joined. Several clients may share an address, so
    // an address's "S"s wait in the order they came, and each "/screen.jpg" from it takes the
    // oldest: it waits for that cycle's picture while it is not in.
    struct Pending
    {
        std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
        SharedAnswer answer; // once its cycle is done
        std::vector<Respond> waiting;
    };
    // A client asks for its picture one busy-poll pause after its "S". An "S" done and older
    // than this had no picture request after it (a key alone, a client gone): it is passed
    // over, or every later client of its address would get the picture before its own.
    static constexpr std::chrono::milliseconds Unclaimed { 150 };

    std::mutex mutex;
    std::map<std::string, std::deque<std::shared_ptr<Pending>>> pending;
    SharedAnswer forgotten; // the cycle up to which done "S"s were forgotten

    // An "S" whose "/screen.jpg" never came is kept until the next cycle is done, not
    // longer: once a cycle's answer comes, the "S"s done by earlier cycles go, so the
    // addresses kept are only those of the last cycles. Under the lock.
    void forgetOlderThan(const SharedAnswer& answer)
    {
        if (forgotten == answer)
            return;
        forgotten = answer;
        for (auto at = pending.begin(); at != pending.end();) {
            std::erase_if(at->second, [&answer](const std::shared_ptr<Pending>& p) {
                return p->answer && p->answer != answer;
            });
            at = at->second.empty() ? pending.erase(at) : std::next(at);
        }
    }
    Made picture; // the latest cycle's
    Made channels;
    Made reading;
    Made spectra;
    Made oscilloscope;

    template <typename MakeWhole>
    SharedBytes made(Made& slot, const SharedAnswer& answer, MakeWhole&& makeWhole)
    {
        std::lock_guard lock(mutex);
        if (slot.source != answer) {
            if (slot.source && slot.source->arrived > answer->arrived)
                return makeWhole(*answer); // older than the one kept: not kept
            slot = { answer, makeWhole(*answer) };
        }
        return slot.whole;
    }

    // The latest picture's answer while the instrument is up, else null.
    SharedBytes latestPicture(bool up)
    {
        std::lock_guard lock(mutex);
        if (!up)
            picture = {};
        return picture.whole;
    }
};

InstrumentProtocol::InstrumentProtocol(InstrumentOwner& owner, ExclusiveControl* exclusive, Log log)
    : m_owner(owner)
    , m_exclusive(exclusive)
    , m_log(std::move(log))
    , m_shared(std::make_shared<Shared>())
{ }

bool InstrumentProtocol::serves(QByteArrayView target)
{
    return remoteQuery(target) || target == Targets::Screen || target == Targets::ChannelPage
        || target.startsWith(Targets::DataFolder) || target == ReleasePath;
}

void InstrumentProtocol::handle(
    QByteArrayView target, Role role, Respond respond, const Client& who)
{
    const std::shared_ptr<Shared> shared = m_shared;
    if (const std::optional<QByteArrayView> query = remoteQuery(target)) {
        keys(*query, role, std::move(respond), who);
        return;
    }
    if (target == ReleasePath && m_exclusive) {
        release(who, std::move(respond));
        return;
    }
    if (target == Targets::Screen) {
        screen(std::move(respond), who.address);
        return;
    }
    if (target == Targets::ChannelPage) {
        m_owner.channels([shared, respond = std::move(respond)](const SharedAnswer& answer) {
            respond(answer->done() ? shared->made(shared->channels, answer,
                        [](const OwnerAnswer& a) { return Answers::htmlPage(a.page); })
                                   : Answers::failure(*answer));
        });
        return;
    }
    if (target == Targets::Reading) {
        m_owner.reading([shared, respond = std::move(respond)](const SharedAnswer& answer) {
            respond(answer->done() ? shared->made(shared->reading, answer,
                        [](const OwnerAnswer& a) { return Answers::textFile(a.page); })
                                   : Answers::failure(*answer));
        });
        return;
    }
    if (target == Targets::Spectra || target == Targets::Oscilloscope) {
        const bool spectra = target == Targets::Spectra;
        const QByteArray file = target.toByteArray();
        m_owner.dataFile(file,
            [shared, spectra, file, respond = std::move(respond)](const SharedAnswer& answer) {
                if (answer->done())
                    respond(shared->made(spectra ? shared->spectra : shared->oscilloscope, answer,
                        [](const OwnerAnswer& a) { return Answers::textFile(a.bytes); }));
                else if (answer->status == OwnerAnswer::Status::Refused
                    && answer->outcome == ClientError::Outcome::MissingDataFile)
                    respond(Answers::notFound(file));
                else
                    respond(Answers::failure(*answer));
            });
        return;
    }
    // Another data file, or a target the front should not have handed on: the instrument's
    // not-found page, and nothing goes upstream.
    const qsizetype q = target.indexOf('?');
    respond(Answers::notFound(q < 0 ? target : target.first(q)));
}

bool InstrumentProtocol::mayControl(const Client& who, Respond& respond)
{
    if (!m_exclusive)
        return true;
    const ExclusiveControl::Decision decision = m_exclusive->press(who.user, who.address);
    const QString where = m_owner.target().where();
    const auto name = [](const std::string& text) { return QString::fromStdString(text); };
    if (decision.tookOver && m_log)
        m_log(QStringLiteral("control: user %1 from %2 holds the panel of %3")
                  .arg(name(who.user), name(who.address), where));
    if (decision.allowed)
        return true;
    ++m_heldRefusals;
    // Once for each client under each holder: a client that keeps pressing is not one line
    // a key.
    if (decision.firstRefusal && m_log)
        m_log(QStringLiteral("refused: user %1 from %2: the panel of %3 is held by %4 from %5")
                  .arg(name(who.user), name(who.address), where, name(decision.holder.user),
                      name(decision.holder.address)));
    respond(
        Answers::held(decision.holder.user, decision.holder.address, decision.holder.sinceDate));
    return false;
}

void InstrumentProtocol::release(const Client& who, Respond respond)
{
    std::optional<ExclusiveControl::Holder> holder;
    switch (m_exclusive->release(who.user, who.address, &holder)) {
    case ExclusiveControl::Release::Released:
        if (m_log)
            m_log(QStringLiteral("control: user %1 from %2 released the panel of %3")
                      .arg(QString::fromStdString(who.user), QString::fromStdString(who.address),
                          m_owner.target().where()));
        respond(Answers::released());
        return;
    case ExclusiveControl::Release::NoneHeld:
        respond(Answers::noneHeld());
        return;
    case ExclusiveControl::Release::Refused:
        break;
    }
    respond(Answers::held(holder->user, holder->address, holder->sinceDate));
}

void InstrumentProtocol::keys(QByteArrayView query, Role role, Respond respond, const Client& who)
{
    // The busy poll: "busy" while the instrument still carries out a control user's key.
    if (query.isEmpty()) {
        m_owner.busyPoll([respond = std::move(respond)](const SharedAnswer& answer) {
            if (!answer->done())
                respond(Answers::failure(*answer));
            else
                respond(answer->busy ? Answers::busy() : Answers::ready());
        });
        return;
    }
    const auto doneOrFailure = [respond](const SharedAnswer& answer) {
        respond(answer->done() ? Answers::keysDone() : Answers::failure(*answer));
    };
    const bool screenOnly = query == QByteArrayView("S");
    // Only a control user changes the instrument; a view user may ask for a fresh picture.
    if (role != Role::Control && !screenOnly) {
        respond(Answers::refusal());
        return;
    }
    if (query == Targets::StoreOscilloscope.sliced(Targets::Remote.size())) {
        if (mayControl(who, respond))
            m_owner.storeOscilloscopeData(doneOrFailure);
        return;
    }
    if (isValueCommand(query)) {
        if (mayControl(who, respond))
            m_owner.value(query.toByteArray(), doneOrFailure);
        return;
    }
    if (!std::all_of(query.begin(), query.end(), isKeyCode)) {
        respond(Answers::unknownKey());
        return;
    }
    // A fresh picture is anyone's; any other key is the panel's.
    if (!screenOnly && !mayControl(who, respond))
        return;
    // Every code now, in order, so that no other client's key comes between them; the owner
    // presses keys before it runs a picture cycle, so an "S" at the end comes after them.
    struct Run
    {
        std::mutex mutex;
        qsizetype left = 0;
        SharedAnswer failed;
        Respond respond;
    };
    auto run = std::make_shared<Run>();
    run->left = query.size();
    run->respond = std::move(respond);
    const std::shared_ptr<Shared> shared = m_shared;
    // Counts one code done (or failed: null for done).
    const auto codeDone = [run](const SharedAnswer& failedNow) {
        SharedAnswer failed;
        {
            std::lock_guard lock(run->mutex);
            if (failedNow && !run->failed)
                run->failed = failedNow;
            if (--run->left > 0)
                return;
            failed = run->failed;
        }
        run->respond(failed ? Answers::failure(*failed) : Answers::keysDone());
    };
    // While the instrument is down its failure comes back for the "S" as for any key.
    const bool up = m_owner.counters().up;
    for (const char code : query) {
        if (code != KeyCode::Screen) {
            m_owner.key(code, [codeDone](const SharedAnswer& answer) {
                codeDone(answer->done() ? nullptr : answer);
            });
            continue;
        }
        auto pending = std::make_shared<Shared::Pending>();
        {
            std::lock_guard lock(shared->mutex);
            shared->pending[who.address].push_back(pending);
        }
        m_owner.picture([shared, pending, up, codeDone](const SharedAnswer& answer) {
            const SharedBytes whole = answer->done()
                ? shared->made(shared->picture, answer,
                    [](const OwnerAnswer& a) { return Answers::picture(a.bytes, a.arrived); })
                : Answers::failure(*answer);
            std::vector<Respond> waiting;
            {
                std::lock_guard lock(shared->mutex);
                pending->answer = answer;
                waiting = std::move(pending->waiting);
                shared->forgetOlderThan(answer);
            }
            for (const Respond& respond : waiting)
                respond(whole);
            if (!up)
                codeDone(answer->done() ? nullptr : answer);
        });
        if (up)
            codeDone(nullptr);
    }
}

void InstrumentProtocol::screen(Respond respond, const std::string& address)
{
    {
        // The cycle of this address's oldest "S" not yet followed by its picture request,
        // while that picture is not in.
        std::lock_guard lock(m_shared->mutex);
        const auto at = m_shared->pending.find(address);
        if (at != m_shared->pending.end()) {
            const auto now = std::chrono::steady_clock::now();
            std::shared_ptr<Shared::Pending> oldest;
            while (!at->second.empty() && !oldest) {
                oldest = at->second.front();
                at->second.pop_front();
                if (oldest->answer && now - oldest->asked > Shared::Unclaimed)
                    oldest.reset();
            }
            if (at->second.empty())
                m_shared->pending.erase(at);
            if (oldest && !oldest->answer) {
                oldest->waiting.push_back(std::move(respond));
                return;
            }
        }
    }
    // The picture of the latest cycle, for the client whose cycle is done and for
    // "/screen.jpg" without one; a cycle of its own only when there is none yet.
    if (SharedBytes latest = m_shared->latestPicture(m_owner.counters().up)) {
        respond(std::move(latest));
        return;
    }
    const std::shared_ptr<Shared> shared = m_shared;
    m_owner.picture([shared, respond = std::move(respond)](const SharedAnswer& answer) {
        respond(answer->done() ? shared->made(shared->picture, answer,
                    [](const OwnerAnswer& a) { return Answers::picture(a.bytes, a.arrived); })
                               : Answers::failure(*answer));
    });
}
