#pragma once

#include <functional>
#include <vector>

// The simulated measurement: a sine input at the reference frequency whose amplitude and
// phase drift slowly, with a little noise, as a lock-in amplifier would see it. Every view
// (readings, scope trace, spectrum) is a pure function of the parameters and the time, and
// the noise is a hash of the time, so two views asked at the same time agree exactly.
// Not thread-safe: the owner serialises access.
class SimSignal
{
public:
    // Seconds since some fixed start; must not run backwards.
    using TimeSource = std::function<double()>;

    struct Params
    {
        double frequencyHz = 1000.0; // reference and input frequency
        double amplitudeV = 1.5e-3; // rms amplitude of the input
        double referencePhaseDeg = 0.0; // subtracted from the input's phase
        double timeConstantS = 0.1; // longer averages the output noise down
        double noiseV = 2e-6; // rms noise at the output for a 100 ms time constant
        double harmonicPercent = 1.0; // second harmonic content of the input
        double driftPercent = 2.0; // slow wander of amplitude (and phase, in degrees)
    };

    struct Reading
    {
        double x = 0; // volts
        double y = 0; // volts
        double r = 0; // volts
        double phiDeg = 0; // degrees, -180 to 180
    };

    struct Point
    {
        double a = 0; // time in seconds, or frequency in hertz
        double b = 0; // volts
    };

    explicit SimSignal(TimeSource now);

    double now() const { return m_now(); }
    Params& params() { return m_params; }
    const Params& params() const { return m_params; }

    // The lock-in outputs at time t.
    Reading readingAt(double t) const;
    // The instantaneous input voltage at time t.
    double inputAt(double t) const;
    // n samples of the input over span seconds, starting at the first rising zero crossing
    // of the fundamental at or after t (a triggered scope).
    std::vector<Point> scopeTrace(double t, double span, int n) const;
    // The rms amplitude spectrum at n frequencies from fStart to fStop, as of time t;
    // averages narrow the scatter of the noise floor.
    std::vector<Point> spectrum(double t, double fStart, double fStop, int n, int averages) const;

    // The input's own phase at time t, before the reference phase is subtracted (degrees).
    double inputPhaseAt(double t) const;
    // The input's rms amplitude at time t.
    double amplitudeAt(double t) const;

private:
    TimeSource m_now;
    Params m_params;
};
