/*
 * Gives typed access to the settings file in the program folder. The object holds only the folder
 * and the key: each read loads the file afresh, so a saved change shows at the next call, and each
 * write loads the file, changes its own keys and saves it. Callers pass in whether connection
 * values are scrambled; scrambled() reads that flag from the file.
 */
#include "settings.h"

#include "ini_file.h"
#include "local_paths.h"
#include "text_codec.h"

namespace updater {

const char* const kDefaultUpdateHost = UPDATER_DEFAULT_HOST;

VersionPair readVersionFile(const std::filesystem::path& file)
{
    // A version that is not recorded counts as 1.
    IniFile ini = IniFile::load(file);
    return {ini.integer(kSection, "client_version", 1), ini.integer(kSection, "database_version", 1)};
}

Settings::Settings(std::filesystem::path programDir, std::optional<SettingsKey> key)
    : programDir_(std::move(programDir)), key_(key)
{
}

std::filesystem::path Settings::file() const
{
    return resolveChild(programDir_, kSettingsFile);
}

std::string Settings::updateHost() const
{
    return IniFile::load(file()).text(kSection, "update", kDefaultUpdateHost);
}

bool Settings::scrambled() const
{
    // Without a datapw entry the values count as scrambled; any entry other than "1" means plain.
    return IniFile::load(file()).text(kSection, "datapw", "1") == "1";
}

std::string Settings::connectionValue(const IniFile& ini, const char* key, const char* fallback,
                                      bool scrambled) const
{
    // In scrambled mode the default goes through the decoder too, as stored values do.
    std::string raw = ini.text(kSection, key, fallback);
    // The fallback "root" holds no pair of hexadecimal digits, so with no stored user the
    // scrambled result is empty.
    return scrambled ? decodeSetting(raw, key_) : raw;
}

FtpSettings Settings::ftp(bool scrambled) const
{
    IniFile ini = IniFile::load(file());
    FtpSettings s;
    // The host is stored as plain text in both modes and never goes through the decoder.
    s.host = ini.text(kSection, "update", kDefaultUpdateHost);
    s.user = connectionValue(ini, "ftpuser", "", scrambled);
    s.password = connectionValue(ini, "ftppw", "", scrambled);
    s.passive = ini.text(kSection, "ftppassive", "0") == "1";
    s.tls = ini.text(kSection, "ftptls", "0") == "1";
    // The stored path is taken as GBK and must become UTF-8 before pathFromUtf8 reads it. Without
    // an entry, caFile keeps its default.
    if (std::string ca = ini.text(kSection, "ftpcafile", ""); !ca.empty())
        s.caFile = (programDir_ / pathFromUtf8(gbkToUtf8(ca)))
                       .string();  // relative to the program folder unless absolute
    return s;
}

DatabaseSettings Settings::database(bool scrambled) const
{
    IniFile ini = IniFile::load(file());
    DatabaseSettings s;
    s.database = connectionValue(ini, "database", "dudur", scrambled);
    s.server = connectionValue(ini, "server", "", scrambled);
    s.user = connectionValue(ini, "user", "root", scrambled);
    s.password = connectionValue(ini, "pw", "", scrambled);
    // The port is a plain number even in scrambled mode.
    s.port = ini.integer(kSection, "port", 3306);
    return s;
}

VersionPair Settings::versions() const
{
    return readVersionFile(file());
}

std::string Settings::productDir() const
{
    return IniFile::load(file()).text(kSection, "productdir", kDefaultProductDir);
}

std::string Settings::mainProgram() const
{
    return IniFile::load(file()).text("System_usestring", "Sys_name", "");
}

// Collects the logins in decoded form, plus the key as hexadecimal digits. Pass the same flag as
// for ftp() and database(), or the list will not match the values in use. Values that are not set
// stay in the list as empty strings.
std::vector<std::string> Settings::secrets(bool scrambled) const
{
    FtpSettings login = ftp(scrambled);
    DatabaseSettings db = database(scrambled);
    std::vector<std::string> all = {login.user, login.password, db.user, db.password};
    if (key_) all.push_back(formatSettingsKey(*key_));
    return all;
}

std::string Settings::publisherKey() const
{
    return IniFile::load(file()).text(kSection, "publisherkey", "");
}

void Settings::writeOnClose(const std::string& updateHost, bool scrambled) const
{
    std::filesystem::path path = file();
    IniFile ini = IniFile::loadForChange(path);
    ini.set(kSection, "update", updateHost);
    // This only records how connection values are to be read; those already in the file are not
    // converted.
    ini.set(kSection, "datapw", scrambled ? "1" : "0");
    ini.save(path);
}

void Settings::writeClientVersion(int version) const
{
    writeValue("client_version", std::to_string(version));
}

void Settings::writeDatabaseVersion(int version) const
{
    writeValue("database_version", std::to_string(version));
}

// The file is loaded again just before the change, so writing one version keeps the other as it
// stands on disk.
void Settings::writeValue(const char* key, const std::string& value) const
{
    std::filesystem::path path = file();
    IniFile ini = IniFile::loadForChange(path);
    ini.set(kSection, key, value);
    ini.save(path);
}

}  // namespace updater
