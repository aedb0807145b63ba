// The local time of day, by the thread-safe call each platform has.
#pragma once

#include <ctime>

namespace updater {

inline std::tm localTime(std::time_t t)
{
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return local;
}

}  // namespace updater
