/*
 * Simulates the front panel of a lock-in amplifier: the pages, data texts and pictures are
 * computed from a table of settings and one signal model. remote sorts a query into the save
 * command, a number or keys. pressKey and setValue change the highlighted setting, settle keeps it
 * in range and applyToSignal hands it to m_signal. The display picture and the scope trace are
 * snapshots, held in m_screen and m_osc, while the other answers are computed when asked for. A
 * pending picture must be drawn before the page or a setting changes, so pressKey and setValue
 * begin with renderPendingScreen.
 */
#include "sim/SimInstrument.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// The default clock. Being steady, it does not jump when the system time is changed, so busy
// deadlines and signal time run evenly.
std::int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Indices of the settings that feed the signal.
enum LockInSetting { Frequency, Amplitude, Phase, TimeConstant, Sensitivity };
// The enumerators here are positions in the lists of defaultSettings, so a setting that is moved
// or inserted there must be moved here too.
enum SpectraSetting { Start, Stop, SpectraPoints, Averages };
enum ScopeSetting { Timebase, VoltsPerDiv, ScopePoints };
enum MeasureSetting { Interval, History };
enum SetupSetting { Noise, Harmonic, Drift };

// The outer order must follow SimPage, since pageIndex casts the page to an index. The inner order
// decides which soft key picks a setting. The numbers in a row are value, min, max, step, minStep
// and maxStep.
std::array<std::vector<SimSetting>, 5> defaultSettings()
{
    return { {
        {
            { "Frequency", "Hz", 1000, 0.1, 100000, 1, 0.1, 10000 },
            { "Amplitude", "V", 1.5e-3, 1e-6, 1, 1e-4, 1e-6, 0.1 },
            { "Phase", "deg", 0, -180, 180, 1, 0.01, 100, true },
            { "Time const", "s", 0.1, 1e-3, 100, 0.01, 1e-3, 10 },
            { "Sensitivity", "V", 0.01, 1e-6, 1, 1e-3, 1e-6, 0.1 },
        },
        {
            { "Start", "Hz", 0, 0, 100000, 100, 1, 10000 },
            { "Stop", "Hz", 5000, 1, 100000, 100, 1, 10000 },
            { "Points", "", 512, 16, 2048, 16, 1, 1000 },
            { "Averages", "", 4, 1, 1000, 1, 1, 100 },
        },
        {
            { "Timebase", "s/div", 5e-4, 1e-6, 1, 1e-4, 1e-6, 0.1 },
            { "Volts/div", "V/div", 5e-4, 1e-6, 10, 1e-4, 1e-6, 1 },
            { "Points", "", 500, 50, 5000, 50, 1, 1000 },
        },
        {
            { "Interval", "s", 1, 0.01, 60, 0.1, 0.01, 10 },
            { "History", "", 100, 10, 1000, 10, 1, 100 },
        },
        {
            { "Noise", "V", 2e-6, 0, 1e-3, 1e-6, 1e-9, 1e-4 },
            { "Harmonic", "%", 1, 0, 50, 1, 0.1, 10 },
            { "Drift", "%", 2, 0, 20, 1, 0.1, 10 },
        },
    } };
}

bool isCount(const SimSetting& s) { return s.unit[0] == '\0'; }

// Keeps a setting inside its range after a change, and counts whole.
void settle(SimSetting& s)
{
    // Counts have whole limits, so the clamp below cannot make them fractional again.
    if (isCount(s))
        s.value = std::round(s.value);
    if (s.wraps) {
        // Whole turns taken off in one step, as many as it takes: subtracting one turn at a
        // time never ends once a huge value no longer changes by it. Above the range the
        // value lands in (min, max], below it in [min, max), as turn by turn.
        const double span = s.max - s.min;
        // For a range of -180 to 180, 190 is 10 over and becomes -170. 540 is a whole turn over,
        // which leaves 0, and becomes 180.
        if (s.value > s.max) {
            const double over = std::fmod(s.value - s.max, span);
            s.value = over == 0 ? s.max : s.max - span + over;
        } else if (s.value < s.min) {
            // The mirror case: -190 is 10 under and becomes 170, and -540 becomes -180.
            const double under = std::fmod(s.min - s.value, span);
            s.value = under == 0 ? s.min : s.min + span - under;
        }
    } else {
        s.value = std::clamp(s.value, s.min, s.max);
    }
}

// "1.2345E-3": four decimals, exponent without sign padding or leading zeros.
QByteArray scientific(double v)
{
    // Zero and non-finite values have no usable logarithm, so they get a fixed text.
    if (v == 0 || !std::isfinite(v))
        return "0.0000E0";
    // floor rather than truncation gives small values a mantissa of at least 1: 0.00123 has a
    // logarithm of about -2.9, so e is -3 and m is 1.23.
    int e = static_cast<int>(std::floor(std::log10(std::abs(v))));
    double m = v / std::pow(10.0, e);
    // Four decimals can round the mantissa up to 10: 9.99996 would print as 10.0000E0, so it is
    // divided once more and prints as 1.0000E1.
    if (std::abs(std::round(m * 1e4) / 1e4) >= 10.0) {
        m /= 10.0;
        ++e;
    }
    return QByteArray::number(m, 'f', 4) + 'E' + QByteArray::number(e);
}

QByteArray crlfLines(const std::vector<QByteArray>& lines)
{
    QByteArray out;
    for (const auto& l : lines)
        out += l + "\r\n";
    return out;
}

} // namespace

// The signal's time function captures this, so the object must stay where it was built. It reads
// m_config.clock only when called, which lets the body below still fill in the clock.
SimInstrument::SimInstrument(Config config)
    : m_config(std::move(config))
    , m_signal([this] { return (m_config.clock() - m_startMs) / 1000.0; })
    , m_settings(defaultSettings())
{
    // This must come before the first use of the clock, because calling an empty std::function
    // throws.
    if (!m_config.clock)
        m_config.clock = steadyMs;
    // Signal time counts in seconds from here. The settings are then passed on before the start-up
    // picture is drawn from them.
    m_startMs = m_config.clock();
    applyToSignal();
    renderScreen();
}

bool SimInstrument::login(QByteArrayView user, QByteArrayView password)
{
    // Constant-time in the password's content: every byte is looked at whatever the
    // earlier ones were. The user name is no secret.
    const QByteArrayView want(m_config.password);
    // A wrong length is noted first, since the wrapping index below could make a repeated password
    // agree byte for byte.
    unsigned diff = want.size() == password.size() ? 0u : 1u;
    for (qsizetype i = 0; i < password.size(); ++i) {
        const auto a = static_cast<unsigned char>(password[i]);
        // The modulo keeps the index in range when the given password is longer than the stored
        // one, and the empty test avoids a division by zero.
        const auto b = want.isEmpty() ? 0u : static_cast<unsigned char>(want[i % want.size()]);
        diff |= a ^ b;
    }
    // With no password configured, every login is refused. The result is stored either way, so a
    // failed attempt also logs out.
    const bool ok = diff == 0 && !want.isEmpty() && user == QByteArrayView(m_config.user);
    m_loggedIn = ok;
    return ok;
}

void SimInstrument::remote(QByteArrayView query)
{
    if (query == QByteArrayView("646_1_3")) {
        storeOscTrace();
    } else {
        // A single character is always a key: the digit keys would otherwise read as values.
        const bool number = query.size() > 1
            && std::all_of(query.begin(), query.end(),
                [](char c) { return (c >= '0' && c <= '9') || c == '.'; })
            && std::count(query.begin(), query.end(), '.') <= 1
            && std::any_of(query.begin(), query.end(), [](char c) { return c != '.'; });
        // "12.5" sets a value, while "5" is a soft key. "1.2.3" has two points and is taken as
        // keys, as is "-5", so a negative value can be reached by steps but not typed. In a run of
        // keys such as "CE+" each one acts on the state the one before it left.
        if (number)
            setValue(query);
        else
            for (char c : query)
                pressKey(c);
    }
    // Counted from the end of the work above, and started even when the query changed nothing.
    busyFor(m_config.busyMs);
}

bool SimInstrument::busy() const { return m_config.clock() < m_busyUntil; }

void SimInstrument::busyFor(std::int64_t ms)
{
    // Replaces the deadline rather than extending it, so a shorter time can end a longer one
    // early. Zero or less puts the deadline at now, which busy already treats as over.
    m_busyUntil = m_config.clock() + std::max<std::int64_t>(ms, 0);
}

// Each page has its own entry in m_highlight, so the highlight is still where it was when the page
// is shown again.
void SimInstrument::pressKey(char code)
{
    renderPendingScreen(); // the picture shows the display from before this key
    switch (code) {
    case '8':
        showPage(SimPage::LockIn);
        break;
    case 'C':
        showPage(SimPage::Spectra);
        break;
    case '4':
        showPage(SimPage::Scope);
        break;
    case 'F':
        showPage(SimPage::Measure);
        break;
    case '0':
        showPage(SimPage::Setup);
        break;
    case '9':
    case 'D':
    case '5':
    case '1':
    case 'A': {
        // The position of the key in this array is the index of the setting: '5' is index 2, which
        // is Phase on the lock-in page. The Measure page has only two settings, so there the same
        // key is ignored.
        static constexpr char softKeys[] = { '9', 'D', '5', '1', 'A' };
        const auto index = std::find(std::begin(softKeys), std::end(softKeys), code) - softKeys;
        if (index < static_cast<std::ptrdiff_t>(m_settings[pageIndex()].size()))
            m_highlight[pageIndex()] = static_cast<int>(index);
        break;
    }
    case '7':
        // showPage records the page being left, so pressing this key repeatedly switches between
        // two pages.
        showPage(m_previousPage);
        break;
    case 'B':
        m_highlight[pageIndex()] = std::max(0, highlighted() - 1);
        break;
    case 'E':
        m_highlight[pageIndex()]
            = std::min(static_cast<int>(m_settings[pageIndex()].size()) - 1, highlighted() + 1);
        break;
    case '6':
        // The step belongs to the setting, so each one keeps its own. From 1 Hz, Frequency goes to
        // 10 and on up to 10000, where the cap holds it.
        if (SimSetting* s = current())
            s->step = std::min(s->step * 10, s->maxStep);
        break;
    case '2':
        if (SimSetting* s = current())
            s->step = std::max(s->step / 10, s->minStep);
        break;
    case '+':
    case '-':
        if (SimSetting* s = current()) {
            // The rounding that follows also drops typed digits finer than minStep: 1000.04 Hz
            // plus a step of 1 becomes 1001.0, as minStep is 0.1. settle must come after it, so
            // that the stored value is inside the range.
            s->value += code == '+' ? s->step : -s->step;
            // Drop the rounding dust that repeated steps collect.
            s->value = std::round(s->value / s->minStep) * s->minStep;
            settle(*s);
            applyToSignal();
        }
        break;
    // A second 'S' first draws the picture of an earlier one through the call at the top, then
    // asks for a new one.
    case 'S':
        // Drawing and encoding wait until the key is answered.
        m_screenRequested = true;
        break;
    default:
        break; // unknown codes do nothing, as on the panel
    }
}

bool SimInstrument::setValue(QByteArrayView number)
{
    // Done before the number is checked, so a pending picture is drawn even when the number is
    // refused.
    renderPendingScreen();
    bool ok = false;
    const double v = number.toByteArray().toDouble(&ok);
    SimSetting* s = current();
    if (!ok || !s || !std::isfinite(v))
        return false;
    // A value out of range is not refused but brought in by settle: 200000 for Frequency is stored
    // as 100000 and the result is true. Unlike a step, a typed value is not rounded to minStep.
    s->value = v;
    settle(*s);
    applyToSignal();
    return true;
}

void SimInstrument::storeOscTrace()
{
    const auto& scope = m_settings[static_cast<std::size_t>(SimPage::Scope)];
    const double timebase = scope[Timebase].value;
    const int points = static_cast<int>(scope[ScopePoints].value);
    // The record is ten divisions long, so 5e-4 s/div covers 5 ms. settle keeps the point count
    // whole, so the cast loses nothing.
    const auto trace = m_signal.scopeTrace(m_signal.now(), 10 * timebase, points);
    QByteArray out;
    out += "# Ostrel oscilloscope trace\r\n";
    out += "# Timebase: " + engineering(timebase, "s/div") + ", " + QByteArray::number(points)
        + " points\r\n";
    out += "# Columns: time/s voltage/V\r\n";
    for (const auto& p : trace)
        out += QByteArray::number(p.a, 'g', 7) + '\t' + QByteArray::number(p.b, 'g', 7) + "\r\n";
    // The finished text is kept, so later changes of the settings do not alter it. Each call
    // replaces the trace before it, and until the first call oscData is empty.
    m_osc = out;
}

const std::vector<SimSetting>& SimInstrument::settings(SimPage page) const
{
    return m_settings[static_cast<std::size_t>(page)];
}

double SimInstrument::setting(SimPage page, int index) const
{
    // at throws std::out_of_range for a bad index. A negative one turns into a huge unsigned
    // number and throws as well.
    return settings(page).at(static_cast<std::size_t>(index)).value;
}

// The pointer leads into m_settings, so a change made through it is the real one. Callers must
// test for null, then run settle and applyToSignal after changing the value.
SimSetting* SimInstrument::current()
{
    auto& list = m_settings[pageIndex()];
    const int h = highlighted();
    if (h < 0 || h >= static_cast<int>(list.size()))
        return nullptr;
    return &list[static_cast<std::size_t>(h)];
}

void SimInstrument::showPage(SimPage page)
{
    // Selecting the page already shown must not overwrite m_previousPage, or '7' would have
    // nowhere to go back to.
    if (page != m_page)
        m_previousPage = m_page;
    m_page = page;
}

// Has to run after every change of a value, since the signal works from its own copy. The spectra
// and scope settings do not pass through here: they are given as arguments when a spectrum or
// trace is made.
void SimInstrument::applyToSignal()
{
    const auto& lockIn = m_settings[static_cast<std::size_t>(SimPage::LockIn)];
    const auto& setup = m_settings[static_cast<std::size_t>(SimPage::Setup)];
    auto& p = m_signal.params();
    p.frequencyHz = lockIn[Frequency].value;
    p.amplitudeV = lockIn[Amplitude].value;
    p.referencePhaseDeg = lockIn[Phase].value;
    p.timeConstantS = lockIn[TimeConstant].value;
    p.noiseV = setup[Noise].value;
    p.harmonicPercent = setup[Harmonic].value;
    p.driftPercent = setup[Drift].value;
}

void SimInstrument::renderScreen()
{
    m_screen = SimDisplay::encodeJpeg(SimDisplay::render(displayState()));
}

void SimInstrument::renderPendingScreen()
{
    // Most calls find nothing to do. Clearing the flag means one request is drawn once, however
    // many callers come by.
    if (!m_screenRequested)
        return;
    m_screenRequested = false;
    renderScreen();
}

QByteArray SimInstrument::screenJpeg()
{
    // Not const, because it may have to draw. Without a new 'S', repeated reads return the same
    // stored bytes.
    renderPendingScreen();
    return m_screen;
}

SimSignal::Reading SimInstrument::reading() const { return m_signal.readingAt(m_signal.now()); }

QByteArray SimInstrument::pageName(SimPage page)
{
    switch (page) {
    case SimPage::LockIn:
        return "LOCK-IN";
    case SimPage::Spectra:
        return "SPECTRA";
    case SimPage::Scope:
        return "SCOPE";
    case SimPage::Measure:
        return "MEASURE";
    case SimPage::Setup:
        return "SETUP";
    }
    return {};
}

QByteArray SimInstrument::engineering(double value, const char* unit)
{
    const QByteArray u(unit);
    // An empty unit marks a plain count, shown whole and without a prefix.
    if (u.isEmpty())
        return QByteArray::number(static_cast<long long>(std::llround(value)));
    if (u == "deg" || u == "%")
        return QByteArray::number(value, 'f', 2) + u;
    if (value == 0 || !std::isfinite(value))
        return "0.0000" + u;
    static constexpr struct
    {
        int exponent;
        const char* prefix;
    } prefixes[] = { { -9, "n" }, { -6, "u" }, { -3, "m" }, { 0, "" }, { 3, "k" }, { 6, "M" } };
    // Takes the power of ten down to a multiple of three: 1.5e-3 has a logarithm of about -2.82, a
    // third of that is -0.94, floor gives -1 and e is -3, so the text is 1.5000mV.
    int e = static_cast<int>(std::floor(std::log10(std::abs(value)) / 3)) * 3;
    // Stays within the prefix table. Smaller values get a mantissa below 1, so 2e-10 V reads
    // 0.2000nV.
    e = std::clamp(e, -9, 6);
    double m = value / std::pow(10.0, e);
    // Fewer decimals for larger mantissas keep the number of digits at five: 1.2345, 12.345,
    // 123.45.
    auto decimals = [](double mantissa) {
        const double a = std::abs(mantissa);
        return a >= 100 ? 2 : a >= 10 ? 3 : 4;
    };
    // Rounding can carry into the next prefix (999.996 -> 1000.00).
    if (std::abs(QByteArray::number(m, 'f', decimals(m)).toDouble()) >= 1000 && e < 6) {
        // The test looks at the rounded text, because that is where the carry shows. At the
        // largest prefix there is none to move to, so the mantissa may pass 1000.
        e += 3;
        m /= 1000;
    }
    const char* prefix = "";
    for (const auto& p : prefixes)
        if (p.exponent == e)
            prefix = p.prefix;
    // decimals is asked again because a carry has changed m: 999.996 is now 0.999996 and prints as
    // 1.0000.
    return QByteArray::number(m, 'f', decimals(m)) + prefix + u;
}

// The order must match the names arrays in channelPage and displayState, which pair names and
// values by index.
std::array<QByteArray, 4> SimInstrument::channelTexts(const SimSignal::Reading& r) const
{
    return { engineering(r.x, "V"), engineering(r.y, "V"), engineering(r.r, "V"),
        engineering(r.phiDeg, "deg") };
}

QByteArray SimInstrument::channelPage() const
{
    static constexpr const char* names[] = { "X", "Y", "R", "Phi" };
    // One reading serves all four rows, so X, Y, R and Phi belong to the same moment.
    const auto values = channelTexts(reading());
    QByteArray page;
    page += "<html>\r\n<head><title>Ostrel Channels</title></head>\r\n<body>\r\n";
    page += "<h1 class=\"title\">Ostrel Lock-In Amplifier</h1>\r\n";
    page += "<table border=\"1\" cellpadding=\"4\">\r\n<tbody>\r\n";
    for (std::size_t i = 0; i < 4; ++i) {
        page += "<tr><td class=\"name\"><h1>";
        page += names[i];
        page += "</h1></td><td align=\"right\"><h1 class=\"value\" id=\"ch";
        // The ids run from ch1 to ch4, one more than the array index.
        page += QByteArray::number(static_cast<int>(i + 1));
        page += "\">";
        page += values[i];
        page += "</h1></td></tr>\r\n";
    }
    page += "</tbody>\r\n</table>\r\n</body>\r\n</html>\r\n";
    return page;
}

QByteArray SimInstrument::liaData() const
{
    const auto r = reading();
    // Unlike the channel page, the voltages are given in plain volts with an exponent, without
    // prefix or unit.
    return crlfLines({ "X " + scientific(r.x), "Y " + scientific(r.y), "R " + scientific(r.r),
        "Phi " + QByteArray::number(r.phiDeg, 'f', 2) });
}

QByteArray SimInstrument::spectraData() const
{
    const auto& sp = m_settings[static_cast<std::size_t>(SimPage::Spectra)];
    const int averages = static_cast<int>(sp[Averages].value);
    // Computed anew on each call from the current settings and time, where the scope trace is a
    // stored copy.
    const auto points = m_signal.spectrum(m_signal.now(), sp[Start].value, sp[Stop].value,
        static_cast<int>(sp[SpectraPoints].value), averages);
    QByteArray out;
    out += "# Ostrel spectrum\r\n";
    out += "# Reference: " + engineering(m_signal.params().frequencyHz, "Hz") + ", "
        + QByteArray::number(averages) + " averages\r\n";
    out += "# Columns: frequency/Hz amplitude/Vrms\r\n";
    for (const auto& p : points)
        out += QByteArray::number(p.a, 'g', 8) + '\t' + QByteArray::number(p.b, 'g', 6) + "\r\n";
    return out;
}

SimDisplayState SimInstrument::displayState() const
{
    SimDisplayState s;
    // Taken once, so that the channel values and the trace in one picture show the same moment.
    const double t = m_signal.now();
    const auto& params = m_signal.params();
    s.title = QString::fromLatin1(pageName(m_page));
    s.info = QStringLiteral("REF %1   TC %2")
                 .arg(QString::fromLatin1(engineering(params.frequencyHz, "Hz")),
                     QString::fromLatin1(engineering(params.timeConstantS, "s")));
    static constexpr const char* names[] = { "X", "Y", "R", "Phi" };
    const auto values = channelTexts(m_signal.readingAt(t));
    for (std::size_t i = 0; i < 4; ++i) {
        s.channelNames[i] = QString::fromLatin1(names[i]);
        s.channelValues[i] = QString::fromLatin1(values[i]);
    }

    const auto& list = m_settings[pageIndex()];
    for (std::size_t i = 0; i < list.size(); ++i) {
        s.settings.push_back({ QString::fromLatin1(list[i].name),
            QString::fromLatin1(engineering(list[i].value, list[i].unit)) });
        // The labels follow the list order, as the soft keys in pressKey do. Settings beyond the
        // last label are still listed.
        if (i < s.softKeys.size())
            s.softKeys[i] = QString::fromLatin1(list[i].name);
    }
    s.highlighted = highlighted();
    if (const auto h = static_cast<std::size_t>(std::max(0, highlighted())); h < list.size())
        s.stepText = QStringLiteral("step ")
            + QString::fromLatin1(engineering(list[h].step, list[h].unit));

    // Spreads n readings evenly over the last span seconds, both ends included: 10 s and 200
    // points run from -10 to 0. n must be at least 2 because of the division, which the callers'
    // 200 and the minimum History of 10 ensure. Soon after the start, t + dt is below zero.
    auto history = [&](double span, int n) {
        for (int i = 0; i < n; ++i) {
            const double dt = -span + span * i / (n - 1);
            s.trace.push_back({ dt, m_signal.readingAt(t + dt).r });
        }
    };
    switch (m_page) {
    case SimPage::LockIn:
        history(10.0, 200);
        s.traceLabel = QStringLiteral("R, last 10 s");
        break;
    case SimPage::Spectra: {
        // The picture is limited to 1024 points, while spectraData uses the full setting of up to
        // 2048.
        const int n = std::min(static_cast<int>(list[SpectraPoints].value), 1024);
        for (const auto& p : m_signal.spectrum(
                 t, list[Start].value, list[Stop].value, n, static_cast<int>(list[Averages].value)))
            s.trace.push_back({ p.a, p.b });
        s.traceLabel = QStringLiteral("Spectrum %1 to %2")
                           .arg(QString::fromLatin1(engineering(list[Start].value, "Hz")),
                               QString::fromLatin1(engineering(list[Stop].value, "Hz")));
        break;
    }
    case SimPage::Scope: {
        const double perDiv = list[VoltsPerDiv].value;
        for (const auto& p : m_signal.scopeTrace(
                 t, 10 * list[Timebase].value, static_cast<int>(list[ScopePoints].value)))
            s.trace.push_back({ p.a, p.b });
        // Eight divisions high, centred on zero: 5e-4 V/div gives -2 mV to 2 mV. The other pages
        // leave yMin and yMax as they were.
        s.yMin = -4 * perDiv;
        s.yMax = 4 * perDiv;
        s.traceLabel = QStringLiteral("Input, %1")
                           .arg(QString::fromLatin1(engineering(list[Timebase].value, "s/div")));
        break;
    }
    case SimPage::Measure: {
        const int n = static_cast<int>(list[History].value);
        // n points have n - 1 gaps, so 100 points at 1 s span 99 s and neighbours lie exactly one
        // Interval apart.
        history(list[Interval].value * (n - 1), n);
        s.traceLabel = QStringLiteral("R, last %1 points").arg(n);
        break;
    }
    case SimPage::Setup:
        // Three periods of the reference, so 1000 Hz shows 3 ms. The lower bound on the frequency
        // rules out a division by zero.
        for (const auto& p : m_signal.scopeTrace(t, 3.0 / std::max(params.frequencyHz, 0.1), 300))
            s.trace.push_back({ p.a, p.b });
        s.traceLabel = QStringLiteral("Input");
        break;
    }
    return s;
}
