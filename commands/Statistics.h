#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// The speed test's figures of the seconds per picture, as ostrel and the Python module give
// them. Both take values sorted ascending, at least one.

inline double median(const std::vector<double>& sorted)
{
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// The nearest-rank percentile.
inline double percentile(const std::vector<double>& sorted, double p)
{
    const auto rank
        = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}
