#include "server/InstrumentProtocol.h"

#include "commands/Commands.h"
#include "commands/KeyCodes.h"
#include "link/Targets.h"

#include <algorithm>
#include <mutex>

namespace Answers = InstrumentAnswers;

namespace {

constexpr QByteArrayView RemotePath { "/cgi-bin/remote.cgi" };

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

    std::mutex mutex;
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

InstrumentProtocol::InstrumentProtocol(InstrumentOwner& owner)
    : m_owner(owner)
    , m_shared(std::make_shared<Shared>())
{ }

bool InstrumentProtocol::serves(QByteArrayView target)
{
    return remoteQuery(target) || target == Targets::Screen || target == Targets::ChannelPage
        || target.startsWith(Targets::DataFolder);
}

void InstrumentProtocol::handle(QByteArrayView target, Role role, Respond respond)
{
    const std::shared_ptr<Shared> shared = m_shared;
    if (const std::optional<QByteArrayView> query = remoteQuery(target)) {
        keys(*query, role, std::move(respond));
        return;
    }
    if (target == Targets::Screen) {
        screen(std::move(respond));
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

void InstrumentProtocol::keys(QByteArrayView query, Role role, Respond respond)
{
    // The busy poll: every key a client sent is done before its answer went back.
    if (query.isEmpty()) {
        respond(Answers::ready());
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
        m_owner.storeOscilloscopeData(doneOrFailure);
        return;
    }
    if (isValueCommand(query)) {
        m_owner.value(query.toByteArray(), doneOrFailure);
        return;
    }
    if (!std::all_of(query.begin(), query.end(), isKeyCode)) {
        respond(Answers::unknownKey());
        return;
    }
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
    for (const char code : query) {
        Completion done = [run, shared, code](const SharedAnswer& answer) {
            if (answer->done() && code == KeyCode::Screen)
                shared->made(shared->picture, answer,
                    [](const OwnerAnswer& a) { return Answers::picture(a.bytes, a.arrived); });
            SharedAnswer failed;
            {
                std::lock_guard lock(run->mutex);
                if (!answer->done() && !run->failed)
                    run->failed = answer;
                if (--run->left > 0)
                    return;
                failed = run->failed;
            }
            run->respond(failed ? Answers::failure(*failed) : Answers::keysDone());
        };
        if (code == KeyCode::Screen)
            m_owner.picture(std::move(done));
        else
            m_owner.key(code, std::move(done));
    }
}

void InstrumentProtocol::screen(Respond respond)
{
    // The picture of the latest cycle, for the client that ran it and for "/screen.jpg"
    // without one; a cycle of its own only when there is none yet.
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
