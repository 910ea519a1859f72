#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvane::platform {

// Arithmetic on times and sizes that a peer can choose: every result sticks at the end of its
// range instead of wrapping, so that a value from the wire can make a deadline far off but
// never one in the past, a negative interval or a small allocation.
class Saturating {
public:
    static constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::int64_t maxI64 = std::numeric_limits<std::int64_t>::max();
    static constexpr std::int64_t minI64 = std::numeric_limits<std::int64_t>::min();

    static constexpr std::uint64_t add(std::uint64_t a, std::uint64_t b) {
        std::uint64_t sum = 0;
        return __builtin_add_overflow(a, b, &sum) ? maxU64 : sum;
    }
    // a − b, or 0 when b is larger.
    static constexpr std::uint64_t sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
    static constexpr std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
        std::uint64_t product = 0;
        return __builtin_mul_overflow(a, b, &product) ? maxU64 : product;
    }
    // a moved by a signed amount, kept within [0, max].
    static constexpr std::uint64_t offset(std::uint64_t a, std::int64_t by) {
        if (by >= 0) {
            return add(a, static_cast<std::uint64_t>(by));
        }
        // −by without overflow for the smallest value.
        return sub(a, static_cast<std::uint64_t>(-(by + 1)) + 1);
    }

    static constexpr std::int64_t add(std::int64_t a, std::int64_t b) {
        std::int64_t sum = 0;
        return __builtin_add_overflow(a, b, &sum) ? (b > 0 ? maxI64 : minI64) : sum;
    }
    static constexpr std::int64_t sub(std::int64_t a, std::int64_t b) {
        std::int64_t difference = 0;
        return __builtin_sub_overflow(a, b, &difference) ? (b < 0 ? maxI64 : minI64) : difference;
    }

    // later − earlier as a signed count, kept within the signed range.
    static constexpr std::int64_t difference(std::uint64_t later, std::uint64_t earlier) {
        if (later >= earlier) {
            const std::uint64_t d = later - earlier;
            return d > static_cast<std::uint64_t>(maxI64) ? maxI64 : static_cast<std::int64_t>(d);
        }
        const std::uint64_t d = earlier - later;
        return d > static_cast<std::uint64_t>(maxI64) ? minI64 : -static_cast<std::int64_t>(d);
    }

    // Seconds as whole nanoseconds: negative and NaN give 0, too many give the largest value.
    static std::uint64_t nanosFromSeconds(double seconds) {
        if (!(seconds > 0)) {
            return 0;
        }
        const double nanos = std::floor(seconds * 1e9);
        // 2^64 is exactly representable; anything at or above it does not fit.
        return nanos >= 18446744073709551616.0 ? maxU64 : static_cast<std::uint64_t>(nanos);
    }
};

} // namespace orvane::platform
