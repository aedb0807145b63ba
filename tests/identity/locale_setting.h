// Points the C library's default locale (the one setlocale(LC_ALL, "") takes) at a locale made
// for the tests, and puts everything back at the end. On Windows the default locale is the
// system's and cannot be changed by a program: a test that needs another one is skipped there.
#pragma once

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#  include <windows.h>
#endif

#include "tests/support/environment.h"

namespace korvel::test {

class default_locale {
public:
    explicit default_locale(const char* name) : locpath_(saved("LOCPATH")), lc_all_(saved("LC_ALL"))
    {
#ifdef _WIN32
        // scripts/windows-tests runs Wine in a Chinese locale: the system code page is 936 (GBK).
        if (std::string(name) == "zh_CN.GBK" && ::GetACP() == 936) {
            if (std::setlocale(LC_ALL, "")) name_ = std::setlocale(LC_CTYPE, nullptr);
            std::setlocale(LC_ALL, "C");
        }
        if (name_.empty()) unavailable_ = std::string("Windows' default locale here is not ") + name;
#else
        set_environment("LOCPATH", KORVEL_TEST_LOCALE_DIR);
        set_environment("LC_ALL", name);
        name_ = name;
#endif
    }

    ~default_locale()
    {
        restore("LOCPATH", locpath_);
        restore("LC_ALL", lc_all_);
        std::setlocale(LC_ALL, "C");
    }

    default_locale(const default_locale&) = delete;
    default_locale& operator=(const default_locale&) = delete;

    // Empty when the locale is in force; else why it cannot be.
    const std::string& unavailable() const
    {
        return unavailable_;
    }
    // The name the C library gives the locale once it is taken.
    const std::string& name() const
    {
        return name_;
    }

private:
    static std::optional<std::string> saved(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            set_environment(name, *value);
        else
            unset_environment(name);
    }

    std::optional<std::string> locpath_;
    std::optional<std::string> lc_all_;
    std::string name_;
    std::string unavailable_;
};

}  // namespace korvel::test
