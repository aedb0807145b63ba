// Points the C library's default locale (the one setlocale(LC_ALL, "") takes) at a locale made
// for the tests, and puts everything back at the end.
#pragma once

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

namespace korvel::test {

class default_locale {
public:
    explicit default_locale(const char* name) : locpath_(saved("LOCPATH")), lc_all_(saved("LC_ALL"))
    {
        ::setenv("LOCPATH", KORVEL_TEST_LOCALE_DIR, 1);
        ::setenv("LC_ALL", name, 1);
    }

    ~default_locale()
    {
        restore("LOCPATH", locpath_);
        restore("LC_ALL", lc_all_);
        std::setlocale(LC_ALL, "C");
    }

    default_locale(const default_locale&) = delete;
    default_locale& operator=(const default_locale&) = delete;

private:
    static std::optional<std::string> saved(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }

    std::optional<std::string> locpath_;
    std::optional<std::string> lc_all_;
};

}  // namespace korvel::test
