/*
 * Sorts the outcome and the duration of an instrument call into the slots of the counting tables,
 * and gives calls and results their text for reports. Nothing here holds state: the answer depends
 * on the argument alone. The switches have no default, which lets a compiler warn when an
 * enumerator is added without a case.
 */
#include "server/OwnerCounters.h"

OwnerCounters::Result OwnerCounters::resultOf(ClientError::Outcome outcome)
{
    using Outcome = ClientError::Outcome;
    switch (outcome) {
    case Outcome::Link:
        return Result::Link;
    case Outcome::NotLoggedIn:
        return Result::NotLoggedIn;
    case Outcome::LoginRefused:
        return Result::LoginRefused;
    case Outcome::StayedBusy:
        return Result::StayedBusy;
    case Outcome::MissingDataFile:
        return Result::MissingDataFile;
    case Outcome::BadAnswer:
    // Never met: the owner sends value texts already made, so no call of its refuses one.
    case Outcome::ArgumentRefused:
        break;
    }
    // Done and Stopped never come from here, as no client outcome stands for them: the caller has
    // to choose those itself.
    return Result::BadAnswer;
}

std::size_t OwnerCounters::durationBucket(std::chrono::steady_clock::duration took)
{
    const double seconds = std::chrono::duration<double>(took).count();
    std::size_t bucket = 0;
    // A time equal to a bound stays in that bound's bucket. 3 ms passes 0.001 and 0.0025 and stops
    // at 0.005, giving 2; 12 s passes all 13 bounds and gives 13, the last index.
    while (bucket < DurationBounds.size() && seconds > DurationBounds[bucket])
        ++bucket;
    return bucket;
}

const char* callName(OwnerCounters::Call call)
{
    using Call = OwnerCounters::Call;
    switch (call) {
    case Call::Picture:
        return "picture";
    case Call::Channels:
        return "channels";
    case Call::Reading:
        return "reading";
    case Call::DataFile:
        return "data_file";
    case Call::Key:
        return "key";
    case Call::Value:
        return "value";
    case Call::StoreData:
        return "store_data";
    case Call::Login:
        break;
    }
    return "login";
}

const char* resultName(OwnerCounters::Result result)
{
    using Result = OwnerCounters::Result;
    switch (result) {
    case Result::Done:
        return "done";
    case Result::Link:
        return "link";
    case Result::NotLoggedIn:
        return "not_logged_in";
    case Result::LoginRefused:
        return "login_refused";
    case Result::StayedBusy:
        return "stayed_busy";
    case Result::MissingDataFile:
        return "missing_data_file";
    case Result::BadAnswer:
        return "bad_answer";
    case Result::Stopped:
        break;
    }
    return "stopped";
}
