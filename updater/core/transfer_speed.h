// The speed shown while a file arrives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace updater {

// KB/s after `count` bytes in `elapsedMs`. The elapsed time counts as a time of
// day (whole days dropped) whose seconds are held in 16 bits, as the installation
// has always shown it. nullopt while no time has passed.
std::optional<double> transferSpeed(std::int64_t count, std::int64_t elapsedMs);

// " 下载速度 " and the speed with two decimals and the unit: " 下载速度 200.00 KB/s".
std::string speedText(double kbPerSecond);

}  // namespace updater
