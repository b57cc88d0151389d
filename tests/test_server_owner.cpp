/*
 * Runs an InstrumentOwner against a FakeInstrument on loopback and checks both sides: which
 * requests reach the instrument and in what order, and what the clients are answered. Requests go
 * in through calls such as key(), picture() and channels(), each with a callback from loop.keep(),
 * and the answers gather in loop.answers while the test runs its loop. The number given to
 * runUntil counts from the start of the test, so it grows with each batch. Where the order
 * matters, waitForTarget first makes sure that the instrument has received one request before the
 * next ones are queued behind it.
 */
#include "test_server_owner.h"
#include "commands/KeyCodes.h"
#include "server/InstrumentOwner.h"
#include "support/FakeInstrument.h"
#include "support/TestJpeg.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using Status = OwnerAnswer::Status;

namespace {

using namespace OwnerTest;

QByteArray channelPage()
{
    QByteArray page = "<html><tbody>";
    for (const char* channel : { "X", "Y", "R", "Phi" })
        page += QByteArray("<h1>") + channel + "</h1><h1> 1.5mV</h1>";
    return httpOk(page + "</tbody></html>");
}

// With a key code appended this presses the key; alone it is the poll that asks whether the
// instrument is ready.
const QByteArray KeyTarget = "/cgi-bin/remote.cgi?";

// An instrument that takes any login and answers keys ready at once, the channel page, the
// reading and a small picture; `special` may answer a target its own way first.
void servesEverything(FakeInstrument& fake,
    std::function<std::optional<FakeInstrument::Answer>(QByteArray)> special = {})
{
    const QByteArray picture = httpOk(makeTestJpeg(64, 48, 80), "image/jpeg");
    // Runs for each request. An empty optional from `special` means the request gets its usual
    // answer, so a test spells out just what differs.
    fake.setChooser([picture, special](const QByteArray& request) -> FakeInstrument::Answer {
        const QByteArray target = FakeInstrument::targetOf(request);
        // `special` may be left out, and calling an empty std::function would throw.
        if (special)
            if (std::optional<FakeInstrument::Answer> answer = special(target))
                return *answer;
        // Compared by its beginning because the user and password follow in the query; the other
        // targets have to match whole.
        if (target.startsWith("/cgi-bin/login.cgi"))
            return { FakeInstrument::send(httpOk("welcome")) };
        if (target == "/cgi-bin/refresh.cgi")
            return { FakeInstrument::send(channelPage()) };
        if (target == "/data/lia.dat")
            return { FakeInstrument::send(httpOk("1.0\t2.0\r\n", "text/plain")) };
        if (target == "/screen.jpg")
            return { FakeInstrument::send(picture) };
        // Also answers targets nobody foresaw, so a wrong request shows up in the list of targets
        // and not as an error.
        return { FakeInstrument::send(httpOk("ready")) };
    });
}

// Counts exact matches: KeyTarget by itself finds the polls and not the keys.
int countOf(const QList<QByteArray>& targets, const QByteArray& target)
{
    return static_cast<int>(std::count(targets.begin(), targets.end(), target));
}

// `times` counts from the fake's start, not from this call, so a test waiting for a repeat passes
// 2. Gives up after ten seconds and returns false.
bool waitForTarget(const FakeInstrument& fake, const QByteArray& target, int times = 1)
{
    const SteadyClock::time_point until = SteadyClock::now() + 10s;
    while (countOf(fake.targets(), target) < times) {
        if (SteadyClock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

TEST(InstrumentOwner, KeysFromTwoClientsGoInTheOrderTheyCameAndBeforeAPendingPicture)
{
    FakeInstrument fake;
    // Shared because std::function copies the lambda; every copy has to advance the same count.
    auto screens = std::make_shared<std::atomic<int>>(0);
    const QByteArray picture = httpOk(makeTestJpeg(64, 48, 80), "image/jpeg");
    servesEverything(fake, [screens, picture](const QByteArray& target) {
        std::optional<FakeInstrument::Answer> answer;
        // The first picture takes its time, so that keys and a second picture queue behind it.
        if (target == "/screen.jpg" && ++*screens == 1)
            answer = FakeInstrument::Answer { FakeInstrument::pause(400),
                FakeInstrument::send(picture) };
        return answer;
    });
    Given given;
    TestLoop loop;
    // Declared after the fake, the passwords and the loop, and so destroyed before them.
    InstrumentOwner owner(loopback(fake.port()), given.passwords, loop.post());

    owner.picture(loop.keep());
    ASSERT_TRUE(waitForTarget(fake, "/screen.jpg"));
    // Pending before any key comes; the keys have to overtake it.
    owner.picture(loop.keep());
    // Held over both the call and the note in `sent`, so that `sent` has the very order in which
    // the owner got the keys, however the two threads interleave.
    std::mutex arrival;
    QByteArray sent;
    const auto press = [&](std::string codes) {
        for (char code : codes) {
            std::lock_guard lock(arrival);
            owner.key(code, loop.keep());
            sent += code;
        }
    };
    std::thread first(press, std::string { KeyCode::Soft1, KeyCode::Soft2, KeyCode::Soft3 });
    std::thread second(press, std::string { KeyCode::Lia, KeyCode::Spec, KeyCode::Scope });
    first.join();
    second.join();
    // Two pictures and six keys.
    ASSERT_TRUE(loop.runUntil(8));

    for (const SharedAnswer& answer : loop.answers)
        EXPECT_EQ(answer->status, Status::Done) << answer->text.toStdString();
    QList<QByteArray> afterFirst;
    const QList<QByteArray> targets = fake.targets();
    bool pastFirstPicture = false;
    for (const QByteArray& target : targets) {
        // Polls are left out because they come between the keys and say nothing about their order.
        // The flag is set after this test, so the first picture itself is not collected.
        if (pastFirstPicture && target != KeyTarget)
            afterFirst.push_back(target);
        pastFirstPicture = pastFirstPicture || target == "/screen.jpg";
    }
    QList<QByteArray> expected;
    for (char code : sent)
        expected.push_back(KeyTarget + code);
    // A picture is a cycle of its own: the Screen key first, then the fetch. With the six keys
    // that makes eight targets.
    expected += { KeyTarget + KeyCode::Screen, "/screen.jpg" };
    EXPECT_EQ(afterFirst, expected);
}

// Keys pressed while the instrument takes a picture cycle's "S", so that they are waiting
// when the cycle's pause before its busy poll begins; `lia` answers the first key's first
// exchange.
struct KeysInAPause
{
    // Without `lia` the first key is answered like any other.
    explicit KeysInAPause(FakeInstrument::Answer lia = {})
    {
        servesEverything(fake, [this, lia](const QByteArray& target) {
            std::optional<FakeInstrument::Answer> answer;
            // The fake answers while the test's thread reads `seen` and the constructor sets
            // `owner`, so everything the two share is touched under this lock.
            std::lock_guard lock(mutex);
            seen.emplace_back(target, SteadyClock::now());
            // The keys are pressed before the "S" is answered, so the owner finds both waiting
            // when its pause begins. `pressed` keeps a later "S" from pressing them again.
            if (target == KeyTarget + KeyCode::Screen && owner && !pressed) {
                pressed = true;
                owner->key(KeyCode::Lia, loop.keep());
                owner->key(KeyCode::Spec, loop.keep());
            }
            // Holds for the first Lia alone; if the owner sends the key again, it gets the usual
            // "ready".
            if (target == KeyTarget + KeyCode::Lia && !lia.empty() && !liaAnswered) {
                liaAnswered = true;
                answer = lia;
            }
            return answer;
        });
        // The new owner may log in before the assignment is done; the lock makes the fake wait
        // until `owner` can be read.
        std::lock_guard lock(mutex);
        owner = std::make_unique<InstrumentOwner>(
            loopback(fake.port()), given.passwords, loop.post());
    }
    // Stops the exchanges while `owner` and the rest are still whole, since the fake's answers use
    // them.
    ~KeysInAPause() { owner->stop(); }

    // The targets after the logins, with when each came.
    std::vector<std::pair<QByteArray, SteadyClock::time_point>> sent()
    {
        // Returns a copy made under the lock, as the fake may go on adding to `seen`.
        std::lock_guard lock(mutex);
        std::vector<std::pair<QByteArray, SteadyClock::time_point>> after;
        for (const auto& one : seen)
            if (!one.first.startsWith("/cgi-bin/login.cgi"))
                after.push_back(one);
        return after;
    }

    FakeInstrument fake;
    Given given;
    TestLoop loop;
    std::mutex mutex;
    std::vector<std::pair<QByteArray, SteadyClock::time_point>> seen;
    bool pressed = false;
    bool liaAnswered = false;
    std::unique_ptr<InstrumentOwner> owner;
};

TEST(InstrumentOwner, AKeyThatComesWhileAPictureCyclePausesGoesAtOnceAndTheCyclesPollsWaitForIt)
{
    KeysInAPause rig;
    rig.owner->picture(rig.loop.keep());
    // The picture and the two keys.
    ASSERT_TRUE(rig.loop.runUntil(3));

    // The first key went inside the cycle and was answered before its picture came; the
    // second waited until the instrument was ready again, after the picture.
    ASSERT_EQ(rig.loop.answers.size(), 3u);
    for (const SharedAnswer& answer : rig.loop.answers)
        EXPECT_EQ(answer->status, Status::Done) << answer->text.toStdString();
    // An answer to a key carries no bytes and a picture does, which tells the three apart: key,
    // picture, key.
    EXPECT_TRUE(rig.loop.answers[0]->bytes.isEmpty());
    EXPECT_FALSE(rig.loop.answers[1]->bytes.isEmpty()) << "the cycle's picture";
    EXPECT_TRUE(rig.loop.answers[2]->bytes.isEmpty());
    // The second key can be answered before its poll arrives, so the list is not complete until
    // this poll is in.
    ASSERT_TRUE(waitForTarget(rig.fake, KeyTarget, 2)) << "the second key's poll";
    const auto sent = rig.sent();
    QList<QByteArray> targets;
    for (const auto& one : sent)
        targets.push_back(one.first);
    EXPECT_EQ(targets,
        (QList<QByteArray> { KeyTarget + KeyCode::Screen, KeyTarget + KeyCode::Lia, KeyTarget,
            "/screen.jpg", KeyTarget + KeyCode::Spec, KeyTarget }));
    // The cycle's poll waited its whole pause after the key, not after the "S".
    ASSERT_EQ(sent.size(), 6u);
    // sent[1] is the Lia key and sent[2] the poll after it. Had the pause run on from the "S" at
    // sent[0], the gap would be shorter by the time that had passed before the key.
    EXPECT_GE(sent[2].second - sent[1].second, 95ms);
    EXPECT_EQ(
        rig.owner->counters().callsOf(OwnerCounters::Call::Key, OwnerCounters::Result::Done), 2u);
}

TEST(InstrumentOwner, AKeyWhoseExchangeFailsInAPictureCyclesPauseIsAnsweredWithTheFallNotSentAgain)
{
    // The connection is reset on the first key, so the owner cannot know whether the instrument
    // acted on it.
    KeysInAPause rig({ FakeInstrument::reset() });
    rig.owner->picture(rig.loop.keep());
    ASSERT_TRUE(rig.loop.runUntil(3));
    // The picture and the second key fall with the link, so all three answers say the same.
    for (const SharedAnswer& answer : rig.loop.answers) {
        EXPECT_EQ(answer->status, Status::Down);
        EXPECT_EQ(answer->outcome, ClientError::Outcome::Link);
    }
    int lias = 0;
    for (const auto& one : rig.sent())
        lias += one.first == KeyTarget + KeyCode::Lia;
    // Sending it once more could press the key twice.
    EXPECT_EQ(lias, 1);
    // Both keys are answered with Link, but the count is 1: the second was never part of an
    // exchange.
    EXPECT_EQ(
        rig.owner->counters().callsOf(OwnerCounters::Call::Key, OwnerCounters::Result::Link), 1u);
}

TEST(InstrumentOwner, AKeyAnsweredNotLoggedInInAPictureCyclesPauseGoesAgainFirstAfterTheCycle)
{
    // This arrives as an ordinary page saying that the login is gone. The key was refused and not
    // lost on the way, so sending it again cannot press it twice.
    KeysInAPause rig({ FakeInstrument::send(httpOk("no_authentication")) });
    rig.owner->picture(rig.loop.keep());
    ASSERT_TRUE(rig.loop.runUntil(3));
    for (const SharedAnswer& answer : rig.loop.answers)
        EXPECT_EQ(answer->status, Status::Done) << answer->text.toStdString();
    EXPECT_FALSE(rig.loop.answers[0]->bytes.isEmpty()) << "the picture first";
    QList<QByteArray> keys;
    for (const auto& one : rig.sent())
        if (one.first != KeyTarget && one.first != "/screen.jpg")
            keys.push_back(one.first);
    // Lia stands twice and ahead of Spec: the repeated key keeps its place before the one that
    // came after it.
    EXPECT_EQ(keys,
        (QList<QByteArray> { KeyTarget + KeyCode::Screen, KeyTarget + KeyCode::Lia,
            KeyTarget + KeyCode::Lia, KeyTarget + KeyCode::Spec }));
}

TEST(InstrumentOwner, FiftyChannelRequestsWithinMaxAgeCostOneChannelExchange)
{
    FakeInstrument fake;
    servesEverything(fake);
    Given given;
    TestLoop loop;
    OwnerSettings settings;
    // Long enough for both batches of 25 to fall within the age of one page.
    settings.maxAge = 500ms;
    InstrumentOwner owner(loopback(fake.port()), given.passwords, loop.post(), settings);

    // Half of them while the page is on its way, half from what it brought.
    std::vector<std::thread> clients;
    // Five threads with five requests each make the first 25, all sent before the loop is run.
    for (int i = 0; i < 5; ++i)
        clients.emplace_back([&] {
            for (int j = 0; j < 5; ++j)
                owner.channels(loop.keep());
        });
    for (std::thread& client : clients)
        client.join();
    ASSERT_TRUE(loop.runUntil(25));
    for (int i = 0; i < 25; ++i)
        owner.channels(loop.keep());
    ASSERT_TRUE(loop.runUntil(50));

    // A copy of the shared pointer, because `answers` grows further down and the page has to stay
    // for the comparison.
    const SharedAnswer first = loop.answers.front();
    ASSERT_EQ(first->status, Status::Done);
    EXPECT_EQ(first->channels[0].name, "X");
    EXPECT_EQ(first->channels[3].value, " 1.5mV");
    for (const SharedAnswer& answer : loop.answers)
        EXPECT_EQ(answer.get(), first.get());
    EXPECT_EQ(countOf(fake.targets(), "/cgi-bin/refresh.cgi"), 1);

    // Once it is older than max-age, the page is fetched again.
    std::this_thread::sleep_until(first->arrived + settings.maxAge + 10ms);
    owner.channels(loop.keep());
    ASSERT_TRUE(loop.runUntil(51));
    EXPECT_NE(loop.answers.back().get(), first.get());
    EXPECT_GT(loop.answers.back()->arrived, first->arrived);
    EXPECT_EQ(countOf(fake.targets(), "/cgi-bin/refresh.cgi"), 2);
    // Counts answers to clients and not fetches: 25 + 25 + 1, from two exchanges.
    EXPECT_EQ(owner.counters().channelPagesServed, 51u);
}

TEST(InstrumentOwner, AnInstrumentThatGoesAwayFailsWaitingAndNewRequestsAtOnceAndComesBackLoggedIn)
{
    FakeInstrument fake;
    auto away = std::make_shared<std::atomic<bool>>(false);
    servesEverything(fake, [away](const QByteArray& target) {
        std::optional<FakeInstrument::Answer> answer;
        // The channel page fails after 300 ms, which leaves time to queue a key and a picture
        // behind it; everything else, logins included, is reset at once.
        if (*away)
            answer = target == "/cgi-bin/refresh.cgi"
                ? FakeInstrument::Answer { FakeInstrument::pause(300), FakeInstrument::reset() }
                : FakeInstrument::Answer { FakeInstrument::reset() };
        return answer;
    });
    Given given;
    TestLoop loop;
    InstrumentOwner owner(loopback(fake.port()), given.passwords, loop.post());
    owner.channels(loop.keep());
    ASSERT_TRUE(loop.runUntil(1));
    ASSERT_EQ(loop.answers[0]->status, Status::Done);
    // Marks where the targets after the fall begin, so that the first login is not taken for the
    // new one.
    const QList<QByteArray>::size_type beforeFall = fake.targets().size();

    *away = true;
    std::this_thread::sleep_for(150ms); // past the page's max-age
    owner.channels(loop.keep());
    // The first of the two was the good page before the fall.
    ASSERT_TRUE(waitForTarget(fake, "/cgi-bin/refresh.cgi", 2));
    owner.key(KeyCode::Soft1, loop.keep());
    owner.picture(loop.keep());
    ASSERT_TRUE(loop.runUntil(4));
    // The answer to the request whose exchange broke; the key and the picture behind it have to
    // carry the same reason.
    const SharedAnswer fall = loop.answers[1];
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(loop.answers[i]->status, Status::Down);
        EXPECT_EQ(loop.answers[i]->outcome, ClientError::Outcome::Link);
        EXPECT_EQ(loop.answers[i]->text, fall->text);
    }
    EXPECT_FALSE(fall->text.isEmpty());

    // While it is down, a request is answered at once, with when it went down.
    owner.reading(loop.keep());
    ASSERT_TRUE(loop.runUntil(5));
    EXPECT_EQ(loop.answers[4]->status, Status::Down);
    // The same moment as in the first failure: answering a new request while down does not start
    // the time again.
    EXPECT_EQ(loop.answers[4]->downSince, fall->downSince);
    EXPECT_FALSE(owner.counters().up);

    *away = false;
    const SteadyClock::time_point until = SteadyClock::now() + 10s;
    // No request is made in this loop, so the owner has to find its way back by itself.
    while (!owner.counters().up && SteadyClock::now() < until)
        std::this_thread::sleep_for(20ms);
    owner.channels(loop.keep());
    ASSERT_TRUE(loop.runUntil(6));
    EXPECT_EQ(loop.answers[5]->status, Status::Done) << loop.answers[5]->text.toStdString();

    const QList<QByteArray> targets = fake.targets();
    // The key that waited behind the fall was never sent, and the owner logged in again.
    EXPECT_EQ(countOf(targets, KeyTarget + KeyCode::Soft1), 0);
    EXPECT_TRUE(std::any_of(targets.begin() + beforeFall, targets.end(),
        [](const QByteArray& target) { return target.startsWith("/cgi-bin/login.cgi"); }));
    const OwnerCounters counters = owner.counters();
    EXPECT_TRUE(counters.up);
    // One fall, however many attempts to come back failed in between.
    EXPECT_EQ(counters.downs, 1u);
    EXPECT_GE(counters.restartsSeen, 1u);
    EXPECT_EQ(counters.callsOf(OwnerCounters::Call::Channels, OwnerCounters::Result::Link), 1u);
    // The waiting key was answered Down and must not be counted as done.
    EXPECT_EQ(counters.callsOf(OwnerCounters::Call::Key, OwnerCounters::Result::Done), 0u);
}

TEST(InstrumentOwner, StopInTheMiddleOfAnExchangeEndsWithinASecondAndAnswersEveryRequestStopped)
{
    FakeInstrument fake;
    servesEverything(fake, [](const QByteArray& target) {
        std::optional<FakeInstrument::Answer> answer;
        // Silent for far longer than the second allowed below, so a stop that waited for the
        // exchange would fail the test.
        if (target == "/cgi-bin/refresh.cgi")
            answer = FakeInstrument::Answer { FakeInstrument::silent(8000) };
        return answer;
    });
    Given given;
    TestLoop loop;
    InstrumentOwner owner(loopback(fake.port()), given.passwords, loop.post());
    owner.channels(loop.keep());
    ASSERT_TRUE(waitForTarget(fake, "/cgi-bin/refresh.cgi"));
    owner.key(KeyCode::Soft1, loop.keep());
    owner.picture(loop.keep());

    const SteadyClock::time_point began = SteadyClock::now();
    owner.stop();
    EXPECT_LT(SteadyClock::now() - began, 1s);
    // Asked after the stop, and still answered: a client must not be left waiting for an owner
    // that has ended.
    owner.dataFile(DataFile::Spectra, loop.keep());
    // The exchange that was cut off, the key and the picture that waited, and the late request.
    ASSERT_TRUE(loop.runUntil(4));
    for (const SharedAnswer& answer : loop.answers)
        EXPECT_EQ(answer->status, Status::Stopped);
    EXPECT_EQ(countOf(fake.targets(), KeyTarget + KeyCode::Soft1), 0);
}

TEST(InstrumentOwner, ADataFileIsFetchedOnceForEveryoneWaitingForIt)
{
    FakeInstrument fake;
    servesEverything(fake, [](const QByteArray& target) {
        std::optional<FakeInstrument::Answer> answer;
        // A slow key holds the owner while the requests for the file queue.
        if (target == KeyTarget + KeyCode::Lia)
            answer = FakeInstrument::Answer { FakeInstrument::pause(300),
                FakeInstrument::send(httpOk("ok")) };
        else if (target == "/data/spectra.dat")
            answer = FakeInstrument::Answer { FakeInstrument::send(
                httpOk("0.1\t1.0\r\n0.2\t2.0\r\n", "text/plain")) };
        return answer;
    });
    Given given;
    TestLoop loop;
    InstrumentOwner owner(loopback(fake.port()), given.passwords, loop.post());
    owner.key(KeyCode::Lia, loop.keep());
    ASSERT_TRUE(waitForTarget(fake, KeyTarget + KeyCode::Lia));
    for (int i = 0; i < 5; ++i)
        owner.dataFile(DataFile::Spectra, loop.keep());
    // The key and the five requests for the file.
    ASSERT_TRUE(loop.runUntil(6));

    // The key was asked first and is answered first, so the file's answers start at index 1.
    const SharedAnswer file = loop.answers[1];
    ASSERT_EQ(file->status, Status::Done) << file->text.toStdString();
    EXPECT_EQ(file->bytes, "0.1\t1.0\r\n0.2\t2.0\r\n");
    for (std::size_t i = 1; i < loop.answers.size(); ++i)
        EXPECT_EQ(loop.answers[i].get(), file.get());
    // One fetch serves the five, because they were all waiting before it began.
    EXPECT_EQ(countOf(fake.targets(), "/data/spectra.dat"), 1);
}

TEST(InstrumentOwner, ARefusedLoginIsDownWithItsOwnReason)
{
    FakeInstrument fake;
    servesEverything(fake, [](const QByteArray& target) {
        std::optional<FakeInstrument::Answer> answer;
        // The refusal comes as a page and not as an HTTP error, so the owner has to read it to
        // know that the login failed.
        if (target.startsWith("/cgi-bin/login.cgi"))
            answer = FakeInstrument::Answer { FakeInstrument::send(httpOk("no_authentication")) };
        return answer;
    });
    Given given;
    TestLoop loop;
    InstrumentOwner owner(loopback(fake.port()), given.passwords, loop.post());
    owner.channels(loop.keep());
    ASSERT_TRUE(loop.runUntil(1));

    const SharedAnswer refused = loop.answers[0];
    EXPECT_EQ(refused->status, Status::Down);
    EXPECT_EQ(refused->outcome, ClientError::Outcome::LoginRefused);
    EXPECT_EQ(refused->text, QStringLiteral("Login failed! User or password might be wrong."));
    // Without a login the waiting request is answered from the refusal and never sent.
    EXPECT_EQ(countOf(fake.targets(), "/cgi-bin/refresh.cgi"), 0);
    const OwnerCounters counters = owner.counters();
    EXPECT_FALSE(counters.up);
    // A reader of the counters sees the same reason as the client.
    EXPECT_EQ(counters.downReason, refused->text);
}
