// updater-settings: the installer's side of the updater's settings file.
//
//   updater-settings keygen DIR           make DIR/settings.key (a new random SettingsKey)
//   updater-settings set DIR KEY VALUE    write KEY (or SECTION.KEY) into DIR/datainit.inf
//   updater-settings encode DIR VALUE     print VALUE as it would be stored scrambled
//
// VALUE "-" reads the value from the first line of standard input, so that a
// password need not appear on a command line. The connection values (database,
// server, user, pw, ftpuser, ftppw) are stored scrambled while datapw is "1";
// the SettingsKey comes from UPDATER_SETTINGS_KEY or DIR/settings.key, exactly
// as the updater finds it.
#include "ini_file.h"
#include "local_paths.h"
#include "scramble.h"
#include "settings.h"
#include "text_codec.h"
#include "tools/common/owner_only_files.h"
#include "tools/common/program_info.h"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

using namespace updater;

// A key listed here can go through encodeSetting before it is written; one left out is stored as
// given. The set command compares names without regard to case and only inside kSection, so "pw"
// in another section stays plain.
constexpr std::array<std::string_view, 6> kScrambledKeys = {"database", "server",  "user",
                                                            "pw",       "ftpuser", "ftppw"};

constexpr const char* kUsage =
    "usage: updater-settings keygen DIR\n"
    "       updater-settings set DIR KEY|SECTION.KEY VALUE|-\n"
    "       updater-settings encode DIR VALUE|-\n";

constexpr const char* kHelp =
    "Writes the updater's settings of the installation in DIR.\n"
    "  keygen DIR             make DIR/settings.key, a new random SettingsKey\n"
    "  set DIR KEY VALUE      write KEY (of [lkdatacont]) or SECTION.KEY into DIR/datainit.inf\n"
    "  encode DIR VALUE       print VALUE as it would be stored scrambled\n"
    "VALUE - reads the value from the first line of standard input, so that a password need not\n"
    "appear on a command line. The connection values (database, server, user, pw, ftpuser, ftppw)\n"
    "are stored scrambled while datapw is 1, with the SettingsKey of UPDATER_SETTINGS_KEY or\n"
    "DIR/settings.key, as the updater finds it.\n"
    "  --help     this text\n"
    "  --version  the kit's version\n";

int usage()
{
    std::cerr << kUsage;
    return 2;
}

// Gives the value in GBK whichever way it arrives, so scrambling works on the GBK bytes and not on
// UTF-8. As "-" selects standard input, a value that is itself a single dash has to be supplied
// through standard input.
std::string valueArgument(std::string_view arg)
{
    if (arg != "-") return utf8ToGbk(arg);
    std::string line;
    std::getline(std::cin, line);
    // A line ended by CR LF keeps its CR after getline, and it would otherwise become part of the
    // stored value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return utf8ToGbk(line);
}

// Prints the message itself, so callers only have to turn an empty result into exit code 1.
std::optional<SettingsKey> requireKey(const std::filesystem::path& dir)
{
    auto key = loadSettingsKey(dir);
    if (!key)
        std::cerr << "updater-settings: no SettingsKey (set " << kSettingsKeyVariable << " or run keygen)\n";
    return key;
}

int keygen(const std::filesystem::path& dir)
{
    std::filesystem::path file = resolveChild(dir, kSettingsKeyFile);
    if (std::filesystem::exists(file)) {
        std::cerr << "updater-settings: " << file.string() << " exists; the values stored with it need it\n";
        return 1;
    }
    SettingsKey key{};
    randombytes_buf(key.data(), key.size());
    std::ofstream out;
    {
        // The guard has to be alive when open creates the file. The stream is declared outside
        // this block so that its state can be tested afterwards: a failed open, write or closing
        // flush shows up in !out.
        [[maybe_unused]] korvel::OwnerOnlyFiles ownerOnly;
        out.open(file, std::ios::binary);
        out << formatSettingsKey(key) << "\n";
        out.close();
    }
    if (!out) {
        std::cerr << "updater-settings: cannot write " << file.string() << "\n";
        return 1;
    }
    return 0;
}

int set(const std::filesystem::path& dir, std::string_view name, std::string value)
{
    std::string section = kSection;
    std::string key(name);
    // Splits at the first dot, so "a.b.c" means section "a" and key "b.c"; a name without a dot
    // belongs to kSection.
    if (size_t dot = name.find('.'); dot != std::string_view::npos) {
        section = name.substr(0, dot);
        key = name.substr(dot + 1);
    }
    std::filesystem::path file = resolveChild(dir, kSettingsFile);
    IniFile ini = IniFile::load(file);
    bool scrambledKey = equalsIgnoreCase(section, kSection);
    if (scrambledKey) {
        scrambledKey = false;
        for (auto k : kScrambledKeys) scrambledKey = scrambledKey || equalsIgnoreCase(k, key);
    }
    // A missing datapw counts as "1". The SettingsKey is fetched before ini is changed or saved,
    // so its absence returns 1 with the settings file untouched.
    if (scrambledKey && ini.text(kSection, "datapw", "1") == "1") {
        auto settingsKey = requireKey(dir);
        if (!settingsKey) return 1;
        value = encodeSetting(value, *settingsKey);
    }
    ini.set(section, key, value);
    ini.save(file);
    return 0;
}

// Does not consult datapw: the scrambled form is printed even where set would store the value
// plain.
int encode(const std::filesystem::path& dir, const std::string& value)
{
    auto key = requireKey(dir);
    if (!key) return 1;
    std::cout << encodeSetting(value, *key) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Comes before the argument count is checked, because --help alone gives an argc of 2, below
    // the minimum of 3.
    if (const auto status =
            korvel::program_info::answer(argc, argv, "updater-settings", std::string(kUsage) + kHelp))
        return *status;
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure. It has to precede keygen's randombytes_buf.
    if (sodium_init() < 0 || argc < 3) return usage();
    std::string_view command = argv[1];
    std::filesystem::path dir = argv[2];
    try {
        if (command == "keygen" && argc == 3) return keygen(dir);
        // The value is read and converted before set starts, so standard input is consumed even if
        // the SettingsKey then proves missing.
        if (command == "set" && argc == 5) return set(dir, argv[3], valueArgument(argv[4]));
        if (command == "encode" && argc == 4) return encode(dir, valueArgument(argv[3]));
    } catch (const std::exception& e) {
        std::cerr << "updater-settings: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
