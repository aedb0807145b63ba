/*
 * Computes the download speed from bytes and milliseconds and formats it for display; 204800 bytes
 * in 1000 ms give 200.00 KB/s.
 */
#include "transfer_speed.h"

#include "texts.h"

#include <cstdio>

namespace updater {

std::optional<double> transferSpeed(std::int64_t count, std::int64_t elapsedMs)
{
    constexpr std::int64_t msPerDay = 24LL * 3600 * 1000;
    std::int64_t ofDay = ((elapsedMs % msPerDay) + msPerDay) % msPerDay;
    std::int64_t hours = ofDay / 3600000;
    std::int64_t minutes = ofDay / 60000 % 60;
    std::int64_t seconds = ofDay / 1000 % 60;
    std::int64_t millis = ofDay % 1000;
    // Sixteen bits hold up to 65535 seconds: 18 h 12 min 16 s is 65536, which wraps to 0 and
    // yields nullopt.
    auto wholeSeconds = static_cast<std::uint16_t>(hours * 3600 + minutes * 60 + seconds);
    double t = wholeSeconds + millis / 1000.0;
    if (t <= 0) return std::nullopt;
    return static_cast<double>(count) / 1024.0 / t;
}

std::string speedText(double kbPerSecond)
{
    char number[64];
    std::snprintf(number, sizeof number, "%.2f", kbPerSecond);
    return std::string(text::kSpeedPrefix) + number + " KB/s";
}

}  // namespace updater
