// datainit.inf, the installation's settings file in the program folder, and the
// version files (Version.ini) of the same INI form. Every read opens the file
// afresh, so each value is read at the moment its user needs it.
#pragma once

#include "scramble.h"
#include "version_number.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace updater {

class IniFile;

inline constexpr const char* kSettingsFile = "datainit.inf";
inline constexpr const char* kSection = "lkdatacont";
inline constexpr const char* kDefaultProductDir = "/vuva_autoupdate/rozadav/";
// The update server used when datainit.inf names none (chosen when building).
extern const char* const kDefaultUpdateHost;

struct DatabaseSettings {
    std::string database;
    std::string server;
    std::string user;
    std::string password;
    int port = 3306;
};

struct FtpSettings {
    std::string host;  // "name" or "name:port"
    std::string user;  // empty: anonymous login
    std::string password;
    bool passive = false;
    bool tls = false;
    // Certificates (PEM) the TLS server's certificate must chain to; empty: the system's.
    std::string caFile;
};

// client_version and database_version of [lkdatacont], 1 each when missing.
VersionPair readVersionFile(const std::filesystem::path& file);

class Settings {
public:
    // `key` decodes the scrambled values; without one they read as empty.
    Settings(std::filesystem::path programDir, std::optional<SettingsKey> key);

    const std::filesystem::path& programDir() const { return programDir_; }
    std::filesystem::path file() const;

    std::string updateHost() const;
    // datapw is "1" (the default): connection values are stored scrambled.
    bool scrambled() const;
    FtpSettings ftp(bool scrambled) const;
    DatabaseSettings database(bool scrambled) const;
    VersionPair versions() const;
    std::string productDir() const;
    // Sys_name of [System_usestring]: the main program, relative to the program folder.
    std::string mainProgram() const;
    // The release publisher's Ed25519 public key (key publisherkey, 64 hex digits).
    std::string publisherKey() const;
    // What must never be shown or logged: the FTP and database logins and
    // passwords, and the settings key.
    std::vector<std::string> secrets(bool scrambled) const;

    // What closing the window writes back.
    void writeOnClose(const std::string& updateHost, bool scrambled) const;
    // Each installed version is recorded on its own, when what it names is in place.
    void writeClientVersion(int version) const;
    void writeDatabaseVersion(int version) const;

private:
    std::string connectionValue(const IniFile& ini, const char* key, const char* fallback,
                                bool scrambled) const;
    void writeValue(const char* key, const std::string& value) const;

    std::filesystem::path programDir_;
    std::optional<SettingsKey> key_;
};

}  // namespace updater
