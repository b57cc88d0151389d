/*
 * Turns a snapshot of the server's counters and last readings into the Prometheus text format.
 * metricsText() goes through the metric families one by one and, within each, through the
 * instruments, because a family's samples must stand together under its HELP and TYPE lines.
 * Writer collects the text, with() adds labels to a copy of an instrument's label set, and
 * number() and labelValue() put values in the form the format takes. Data an instrument does not
 * have gives no sample rather than a made-up zero.
 */
#include "server/Metrics.h"

#include "commands/LogTable.h"
#include "commands/Units.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <type_traits>

namespace {

using Steady = std::chrono::steady_clock;
using Label = std::pair<const char*, std::string>;
using Labels = std::vector<Label>;

// A label value as the format takes it: printable ASCII, cut short, '\' and '"' escaped.
std::string labelValue(std::string_view text)
{
    std::string out;
    // Counts characters taken from the input, not those written, so the cut cannot fall between a
    // backslash and the character it escapes.
    std::size_t kept = 0;
    for (const char c : text) {
        if (kept++ == LabelChars)
            break;
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"')
            out += '\\';
        // Works byte by byte: a line break becomes one '?', and a letter that takes two bytes in
        // UTF-8 becomes two.
        out += byte >= 0x20 && byte < 0x7F ? c : '?';
    }
    return out;
}

// Gives the shortest digits that read back as the same double, such as "0.1", whatever the locale;
// 32 characters hold the longest of them. NaN and the infinities are spelled as the format wants
// them.
std::string number(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Keeps integers exact. Without this overload a 64-bit count would go through double and lose its
// last digits above 2^53.
template <typename Count>
requires std::is_integral_v<Count> std::string number(Count value) { return std::to_string(value); }

double seconds(Steady::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Nothing here checks the order: family() has to come before the samples of that name, and a
// family must not be opened twice.
class Writer
{
public:
    // A family's HELP and TYPE lines; its samples follow.
    void family(const char* name, const char* type, const char* help)
    {
        m_out += "# HELP ";
        m_out += name;
        m_out += ' ';
        m_out += help;
        m_out += "\n# TYPE ";
        m_out += name;
        m_out += ' ';
        m_out += type;
        m_out += '\n';
    }
    // With labels a="x" and b="y" and the value 5 the line is name{a="x",b="y"} 5; without labels
    // the braces are left out. Label values are escaped here, so callers pass them raw.
    void sample(std::string_view name, const Labels& labels, const std::string& value)
    {
        m_out += name;
        if (!labels.empty()) {
            m_out += '{';
            for (std::size_t i = 0; i < labels.size(); ++i) {
                if (i > 0)
                    m_out += ',';
                m_out += labels[i].first;
                m_out += "=\"";
                m_out += labelValue(labels[i].second);
                m_out += '"';
            }
            m_out += '}';
        }
        m_out += ' ';
        m_out += value;
        m_out += '\n';
    }
    // Moves the text out, so it is the last call on a Writer.
    std::string take() { return std::move(m_out); }

private:
    std::string m_out;
};

// Takes the labels by value: the caller's set stays as it was and can be extended anew for the
// next sample.
Labels with(Labels labels, const char* name, std::string value)
{
    labels.emplace_back(name, std::move(value));
    return labels;
}

struct Value
{
    double value = 0;
    std::string unit;
};

// A readout's number in its base unit, or none when it is no number.
std::optional<Value> siValue(const QByteArray& text)
{
    const std::optional<Quantity> quantity = readQuantity(text);
    if (!quantity)
        return std::nullopt;
    // Where unitScale() gives the factor 0.001 and the base "V" for "mV", a readout of 5 mV
    // becomes 0.005 with the unit "V".
    const UnitScale scale = unitScale(quantity->unit);
    return Value { quantity->value * scale.factor, scale.base.toStdString() };
}

} // namespace

std::string metricsText(const MetricsSnapshot& snapshot)
{
    Writer out;
    // Calls `f` for each instrument with a label set that already names it; the families below add
    // their own labels to that.
    const auto each = [&](const std::function<void(const InstrumentMetrics&, const Labels&)>& f) {
        for (const InstrumentMetrics& instrument : snapshot.instruments)
            f(instrument, Labels { { "instrument", instrument.name } });
    };
    // Writes a whole family of plain counters: the heading, then one sample an instrument, with
    // `of` picking the number.
    const auto counter = [&](const char* name, const char* help,
                             const std::function<std::uint64_t(const InstrumentMetrics&)>& of) {
        out.family(name, "counter", help);
        each([&](const InstrumentMetrics& i, const Labels& l) {
            out.sample(name, l, number(of(i)));
        });
    };
    using Call = OwnerCounters::Call;
    using Result = OwnerCounters::Result;

    out.family("ostreld_instrument_up", "gauge",
        "Whether the server is logged in to the instrument and its last exchange worked (1) or "
        "not (0).");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        out.sample("ostreld_instrument_up", l, i.owner.up ? "1" : "0");
    });
    counter("ostreld_instrument_downs_total", "Times the instrument went down.",
        [](const InstrumentMetrics& i) { return i.owner.downs; });
    counter("ostreld_instrument_restarts_total",
        "Restarts of the instrument seen: it came back after being down, or had forgotten the "
        "server's login.",
        [](const InstrumentMetrics& i) { return i.owner.restartsSeen; });
    out.family("ostreld_instrument_busy_seconds_total", "counter",
        "Time spent in exchanges with the instrument; its rate is the instrument's busy "
        "fraction.");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        out.sample("ostreld_instrument_busy_seconds_total", l, number(seconds(i.owner.busy)));
    });

    out.family("ostreld_instrument_exchanges_total", "counter",
        "Calls of the instrument by what was asked and how it ended.");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        // Combinations that have not happened are written as 0 too, so a series exists before its
        // first event and the first increase shows in a rate.
        for (std::size_t c = 0; c < OwnerCounters::Calls; ++c)
            for (std::size_t r = 0; r < OwnerCounters::Results; ++r)
                out.sample("ostreld_instrument_exchanges_total",
                    with(with(l, "call", callName(Call(c))), "result", resultName(Result(r))),
                    number(i.owner.calls[c][r]));
    });

    out.family("ostreld_instrument_exchange_duration_seconds", "histogram",
        "How long calls of the instrument took, by what was asked.");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        for (std::size_t c = 0; c < OwnerCounters::Calls; ++c) {
            const Labels call = with(l, "call", callName(Call(c)));
            // The snapshot counts each bucket by itself, while the format wants the calls up to
            // each bound. Counts of 3, 2 and 1 come out as 3, 5 and 6.
            std::uint64_t cumulative = 0;
            for (std::size_t b = 0; b < OwnerCounters::DurationBuckets; ++b) {
                cumulative += i.owner.durations[c][b];
                // A bucket past the last bound holds the calls longer than all bounds, hence
                // "+Inf".
                const std::string le = b < OwnerCounters::DurationBounds.size()
                    ? number(OwnerCounters::DurationBounds[b])
                    : "+Inf";
                out.sample("ostreld_instrument_exchange_duration_seconds_bucket",
                    with(call, "le", le), number(cumulative));
            }
            out.sample("ostreld_instrument_exchange_duration_seconds_sum", call,
                number(seconds(i.owner.durationSums[c])));
            // After the loop the sum covers every bucket, so the count equals the last bucket's
            // value, as the format demands of a histogram.
            out.sample(
                "ostreld_instrument_exchange_duration_seconds_count", call, number(cumulative));
        }
    });

    counter("ostreld_pictures_fetched_total", "Screen cycles that brought a picture.",
        [](const InstrumentMetrics& i) { return i.owner.picturesFetched; });
    counter("ostreld_pictures_served_total",
        "Picture requests answered; over pictures fetched it is how many clients one picture "
        "served.",
        [](const InstrumentMetrics& i) { return i.owner.picturesServed; });
    // Taken from the same table as the exchanges above, so this equals their sample for channel
    // calls that were done.
    counter("ostreld_channel_pages_fetched_total", "Channel pages the instrument gave.",
        [](const InstrumentMetrics& i) { return i.owner.callsOf(Call::Channels, Result::Done); });
    counter("ostreld_channel_pages_served_total", "Channel page requests answered with one.",
        [](const InstrumentMetrics& i) { return i.owner.channelPagesServed; });
    counter("ostreld_readings_fetched_total", "Readings the instrument gave.",
        [](const InstrumentMetrics& i) { return i.owner.callsOf(Call::Reading, Result::Done); });
    counter("ostreld_readings_served_total", "Reading requests answered with one.",
        [](const InstrumentMetrics& i) { return i.owner.readingsServed; });

    out.family("ostreld_channel_value", "gauge",
        "Each channel's last readout in the SI base unit named by the label unit (empty for a "
        "bare number).");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        // Nothing is written until there is a page, so an absent series means "not known" and
        // cannot be mistaken for a readout of 0.
        if (!i.channels)
            return;
        for (std::size_t c = 0; c < i.channels->channels.size(); ++c) {
            const ChannelReading& channel = i.channels->channels[c];
            // A readout that is no number is skipped, but the label comes from the position,
            // counted from 1: if channel 2 shows text, channel 3 is still "3".
            if (const std::optional<Value> value = siValue(channel.value))
                out.sample("ostreld_channel_value",
                    with(with(with(l, "channel", std::to_string(c + 1)), "name",
                             channel.name.toStdString()),
                        "unit", value->unit),
                    number(value->value));
        }
    });
    out.family("ostreld_channel_age_seconds", "gauge",
        "How old each channel's last readout is: since its page came from the instrument.");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        if (!i.channels)
            return;
        // The channels came on one page and so share one age. The floor of 0 covers a page that
        // arrived after `now` was taken. Channels without a numeric readout get an age as well.
        const double age = std::max(0.0, seconds(snapshot.now - i.channels->arrived));
        for (std::size_t c = 0; c < i.channels->channels.size(); ++c)
            out.sample("ostreld_channel_age_seconds", with(l, "channel", std::to_string(c + 1)),
                number(age));
    });

    out.family("ostreld_reading_value", "gauge",
        "Each field of the last reading in the SI base unit named by the label unit (empty for a "
        "bare number or none given).");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        if (!i.reading)
            return;
        const QStringList fields = dataFields(QString::fromLatin1(i.reading->bytes));
        // A reply that is a page rather than a reading gives no values, though its age is still
        // written further down.
        if (isPage(fields))
            return;
        // ReadingFields caps the series one reading can create. As with channels, a field that
        // does not parse is skipped without renumbering the later ones.
        for (qsizetype f = 0; f < fields.size() && std::size_t(f) < ReadingFields; ++f) {
            const std::optional<LogField> field = parseField(fields[f]);
            if (!field)
                continue;
            const UnitScale scale = unitScale(field->unit);
            out.sample("ostreld_reading_value",
                with(with(with(l, "field", std::to_string(f + 1)), "name",
                         field->label.toStdString()),
                    "unit", scale.base.toStdString()),
                number(field->value * scale.factor));
        }
    });
    out.family("ostreld_reading_age_seconds", "gauge",
        "How old the last reading is: since it came from the instrument.");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        if (i.reading)
            out.sample("ostreld_reading_age_seconds", l,
                number(std::max(0.0, seconds(snapshot.now - i.reading->arrived))));
    });

    out.family("ostreld_controls_sent_total", "counter",
        "Keys, values and store commands the instrument was sent and did.");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        // The store command counts as a control here beside keys and values. Only calls that ended
        // as Done are added, so failed ones show in the exchanges family alone.
        for (const Call call : { Call::Key, Call::Value, Call::StoreData })
            out.sample("ostreld_controls_sent_total", with(l, "control", callName(call)),
                number(i.owner.callsOf(call, Result::Done)));
    });
    out.family("ostreld_controls_refused_total", "counter",
        "Keys, values and store commands refused by the server, by why: the user's role, or "
        "another user holding exclusive control.");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        // Walks the enumeration by number, so a new refusal reason appears here once Refusals and
        // refusalName() know it.
        for (std::size_t r = 0; r < FrontCounters::Refusals; ++r)
            out.sample("ostreld_controls_refused_total",
                with(l, "reason", refusalName(FrontCounters::Refusal(r))),
                number(i.front.controlsRefused[r]));
    });

    out.family("ostreld_control_holder", "gauge",
        "1 for the user who holds the instrument's panel under exclusive control; no sample "
        "while nobody does.");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        // The user is in the label and the value is a constant 1, so when the panel changes hands
        // one series ends and another begins.
        if (i.exclusiveControl && i.holder)
            out.sample("ostreld_control_holder", with(l, "user", *i.holder), "1");
    });
    out.family("ostreld_control_held_seconds", "gauge",
        "How long the panel has been held under exclusive control; 0 while nobody holds it.");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        // Unlike the holder, this has a sample while the panel is free, with the value 0.
        // heldSince is read only when there is a holder.
        if (i.exclusiveControl)
            out.sample("ostreld_control_held_seconds", l,
                number(i.holder ? std::max(0.0, seconds(snapshot.now - i.heldSince)) : 0.0));
    });

    out.family("ostreld_recording", "gauge",
        "1 while the server records the instrument, else 0; no sample without a record-dir.");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        // A missing sample tells an instrument that cannot be recorded from one that is merely not
        // being recorded, which shows 0.
        if (i.recordable)
            out.sample("ostreld_recording", l, i.recording ? "1" : "0");
    });
    out.family("ostreld_recording_pictures_total", "counter",
        "Pictures stored in the instrument's recordings (changed ones only).");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        if (i.recordable)
            out.sample("ostreld_recording_pictures_total", l, number(i.picturesRecorded));
    });

    // The position is the index into `logins`, here and for the web port below: 0 is view and 1 is
    // control. Changing the order would swap the two labels without any error.
    const char* const roles[] = { "view", "control" };
    out.family("ostreld_clients", "gauge",
        "Logins held now, by role and protocol: the instrument's on its serve port, or the web "
        "port's remembered ones.");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        for (std::size_t r = 0; r < 2; ++r)
            out.sample("ostreld_clients", with(with(l, "protocol", "instrument"), "role", roles[r]),
                number(i.front.logins[r]));
    });
    // The web port's logins are counted for the whole server, so these samples have no instrument
    // label. They have to follow directly, before the next family is opened.
    for (std::size_t r = 0; r < 2; ++r)
        out.sample("ostreld_clients", { { "protocol", "web" }, { "role", roles[r] } },
            number(snapshot.web.logins[r]));

    out.family("ostreld_limits_hit_total", "counter",
        "Times a client ran into one of the server's limits, by limit and protocol.");
    each([&](const InstrumentMetrics& i, const Labels& l) {
        for (std::size_t k = 0; k < FrontCounters::Limits; ++k)
            out.sample("ostreld_limits_hit_total",
                with(
                    with(l, "protocol", "instrument"), "limit", limitName(FrontCounters::Limit(k))),
                number(i.front.limitsHit[k]));
    });
    // The web port's limits again stand once for the server, under the same limit names as the
    // instruments' own, so the two protocols can be compared or summed by limit.
    for (std::size_t k = 0; k < FrontCounters::Limits; ++k)
        out.sample("ostreld_limits_hit_total",
            { { "protocol", "web" }, { "limit", limitName(FrontCounters::Limit(k)) } },
            number(snapshot.web.limitsHit[k]));
    return out.take();
}
