/*
 * Builds every value from the time t it is given and m_params, so a call leaves nothing behind for
 * the next one. amplitudeAt() and inputPhaseAt() supply the slow drift; readingAt() and inputAt()
 * turn it into outputs or a voltage, scopeTrace() samples inputAt(), and spectrum() draws peaks
 * over a noise floor. Each use of hashNoise() has its own stream number, 1 to 4, which keeps x, y,
 * input and floor noise from moving together.
 */
#include "sim/SimSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kInputPhaseDeg = 45.0;

// A uniform number in [-1, 1] that depends only on (key, stream): the same instant gives
// the same noise in every view.
double hashNoise(std::uint64_t key, std::uint64_t stream)
{
    std::uint64_t z = key * 0x9E3779B97F4A7C15ull + stream;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits fit a double exactly. Dividing by 2^52 gives 0 to just under 2, so the
    // result starts at -1 and stays below 1.
    return static_cast<double>(z >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

double wrapDegrees(double deg)
{
    // fmod keeps the sign of its argument, hence the correction below: -190 gives -10, then 350,
    // then 170. Exactly 180 comes out as -180.
    double w = std::fmod(deg + 180.0, 360.0);
    if (w < 0)
        w += 360.0;
    return w - 180.0;
}

} // namespace

SimSignal::SimSignal(TimeSource now)
    : m_now(std::move(now))
{ }

double SimSignal::amplitudeAt(double t) const
{
    const double drift = m_params.driftPercent / 100.0;
    return m_params.amplitudeV * (1.0 + drift * std::sin(2 * kPi * t / 37.0));
}

double SimSignal::inputPhaseAt(double t) const
{
    // Here driftPercent counts as degrees: 2 swings the phase between 43 and 47.
    return kInputPhaseDeg + m_params.driftPercent * std::sin(2 * kPi * t / 53.0 + 1.0);
}

SimSignal::Reading SimSignal::readingAt(double t) const
{
    // Output noise falls with the square root of the averaging time.
    const double tc = std::max(m_params.timeConstantS, 1e-6);
    const double noise = m_params.noiseV * std::sqrt(0.1 / tc);
    // Times within one millisecond share a key and so the same noise. The signed step matters
    // because converting a negative double straight to unsigned is undefined.
    const auto key = static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(t * 1000.0)));
    const double theta = (inputPhaseAt(t) - m_params.referencePhaseDeg) * kPi / 180.0;
    const double a = amplitudeAt(t);

    Reading r;
    r.x = a * std::cos(theta) + noise * hashNoise(key, 1);
    r.y = a * std::sin(theta) + noise * hashNoise(key, 2);
    // Taken from the noisy x and y, so all four outputs agree with each other.
    r.r = std::hypot(r.x, r.y);
    r.phiDeg = wrapDegrees(std::atan2(r.y, r.x) * 180.0 / kPi);
    return r;
}

double SimSignal::inputAt(double t) const
{
    const double w = 2 * kPi * m_params.frequencyHz;
    const double phase = inputPhaseAt(t) * kPi / 180.0;
    const double peak = std::sqrt(2.0) * amplitudeAt(t);
    const double harmonic = m_params.harmonicPercent / 100.0;
    // Input noise is wide-band; scale it so it is visible but small on the scope.
    const auto key = static_cast<std::uint64_t>(std::llround(t * 1e9));
    // The harmonic doubles the whole argument, phase included, so it is also zero where the
    // fundamental crosses zero.
    return peak * std::sin(w * t + phase) + harmonic * peak * std::sin(2 * (w * t + phase))
        + 5.0 * m_params.noiseV * hashNoise(key, 3);
}

std::vector<SimSignal::Point> SimSignal::scopeTrace(double t, double span, int n) const
{
    std::vector<Point> points;
    // Written as a negation so that a NaN span is refused too.
    if (n <= 0 || !(span > 0))
        return points;
    double start = t;
    if (m_params.frequencyHz > 0) {
        const double phaseCycles = inputPhaseAt(t) / 360.0;
        // Finds the next whole cycle. At 1000 Hz, t = 0 and a phase of 45 degrees, 0.125 cycles
        // rounds up to 1, and the start is 0.875 ms.
        const double cycles = std::ceil(t * m_params.frequencyHz + phaseCycles);
        start = (cycles - phaseCycles) / m_params.frequencyHz;
    }
    points.reserve(static_cast<std::size_t>(n));
    const double dt = n > 1 ? span / (n - 1) : 0.0;
    for (int i = 0; i < n; ++i) {
        const double rel = i * dt;
        points.push_back({ rel, inputAt(start + rel) });
    }
    return points;
}

std::vector<SimSignal::Point> SimSignal::spectrum(
    double t, double fStart, double fStop, int n, int averages) const
{
    std::vector<Point> points;
    if (n <= 0)
        return points;
    if (fStop < fStart)
        std::swap(fStart, fStop);
    const double bin = n > 1 ? (fStop - fStart) / (n - 1) : 1.0;
    const double f0 = m_params.frequencyHz;
    // At least one bin wide, so a peak midway between two points still shows at about 88% of its
    // height. The last term keeps the divisor above zero.
    const double width = std::max({ bin, f0 * 1e-3, 1e-3 });
    const double a = amplitudeAt(t);
    const double harmonic = m_params.harmonicPercent / 100.0;
    const double scatter = 0.5 / std::sqrt(std::max(averages, 1));
    // The floor changes once a second, like a fresh average would.
    const auto key = static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(t)));
    const double floor = std::max(m_params.noiseV, 1e-9);

    auto peak = [width](double f, double centre, double height) {
        const double d = (f - centre) / width;
        return height * std::exp(-0.5 * d * d);
    };

    points.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double f = fStart + i * bin;
        double v
            = floor * (1.0 + scatter * hashNoise(key * 4096u + static_cast<std::uint64_t>(i), 4));
        v += peak(f, f0, a) + peak(f, 2 * f0, harmonic * a) + peak(f, 3 * f0, harmonic * a / 3);
        points.push_back({ f, v });
    }
    return points;
}
