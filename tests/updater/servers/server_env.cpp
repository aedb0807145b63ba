/*
 * Ties the tests to FTP and MariaDB servers that are already running and gives each test a folder,
 * a database and a program folder of its own. What is known of the servers comes from servers.env,
 * read once by servers(), on which the logins, the command log readers and the default database
 * server rest. RemoteProduct works directly on the FTP server's disk, TestDatabase opens a new
 * connection for each call, and Installation writes the datainit.inf that points the updater at
 * both. Setup problems are thrown as runtime_error, while the destructors clean up without
 * throwing.
 */
#include "server_env.h"

#include "ini_file.h"
#include "local_paths.h"

#include <mysql.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

namespace {

using Mysql = std::unique_ptr<MYSQL, decltype(&mysql_close)>;

// Reads KEY=VALUE lines. Unknown keys are passed over, and a key that is absent leaves its
// default, which for the optional ports means the server is not there. A port that is not a number
// makes std::stoi throw.
Servers loadServers()
{
    std::filesystem::path dir = serversDir();
    std::ifstream in(dir / "servers.env");
    if (!in)
        throw std::runtime_error("no servers.env in " + dir.string() +
                                 ": start them with scripts/test-servers, or run the tests through ctest");
    Servers s;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first equals sign divides the line, so a value may contain more of them:
        // FTP_PASSWORD=a=b gives a=b.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (key == "FTP_ROOT")
            s.ftpRoot = value;
        else if (key == "FTP_PORT")
            s.ftpPort = std::stoi(value);
        else if (key == "FTP_USER")
            s.ftpUser = value;
        else if (key == "FTP_PASSWORD")
            s.ftpPassword = value;
        else if (key == "FTP_COMMAND_LOG")
            s.ftpCommandLog = value;
        else if (key == "VSFTPD_PORT")
            s.vsftpdPort = std::stoi(value);
        else if (key == "VSFTPS_PORT")
            s.vsftpsPort = std::stoi(value);
        else if (key == "PROFTPD_PORT")
            s.proftpdPort = std::stoi(value);
        else if (key == "VSFTPS_CERT")
            s.vsftpsCert = value;
        else if (key == "MARIADB_PORT")
            s.dbPort = std::stoi(value);
        else if (key == "MARIADB_USER")
            s.dbUser = value;
        else if (key == "MARIADB_PASSWORD")
            s.dbPassword = value;
    }
    return s;
}

// Without a database name the connection has no default database, which is what creating and
// dropping one needs.
Mysql adminConnection(const DbServer& s, const char* database = nullptr)
{
    Mysql m(mysql_init(nullptr), &mysql_close);
    // On Unix the client library may choose a local socket by itself; asking for TCP makes sure
    // the port from servers.env is the one used. Both options must be set before connecting.
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "latin1");
    // The error text is copied into the exception before the handle that owns it is closed on the
    // way out.
    if (mysql_real_connect(m.get(), "127.0.0.1", s.user.c_str(), s.password.c_str(), database,
                           static_cast<unsigned>(s.port), nullptr, 0) == nullptr)
        throw std::runtime_error(std::string("test database: ") + mysql_error(m.get()));
    return m;
}

// The length is passed along, so the view need not end in a zero byte. The connection is opened
// without the multi-statement flag, so each call takes a single statement.
void run(MYSQL* m, std::string_view sql)
{
    if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        throw std::runtime_error(std::string("test database: ") + mysql_error(m));
}

}  // namespace

std::filesystem::path serversDir()
{
    // The environment variable wins over the folder compiled in, which lets the tests run against
    // servers started elsewhere.
    const char* dir = std::getenv("UPDATER_TEST_SERVERS");
    return dir != nullptr ? dir : UPDATER_TEST_SERVERS_DIR;
}

DbServer sharedDbServer()
{
    const Servers& s = servers();
    return {s.dbPort, s.dbUser, s.dbPassword};
}

const Servers& servers()
{
    // Read at the first call and kept for the whole run. If loading throws, the variable stays
    // uninitialised and the next call tries again.
    static const Servers s = loadServers();
    return s;
}

// Reads the whole log anew at each call and matches plain substrings, so a path also finds longer
// paths that begin with it. Put the test's own product folder in the text to leave out other
// tests.
std::vector<std::string> serverCommands(std::string_view text)
{
    std::ifstream in(servers().ftpCommandLog);
    if (!in) throw std::runtime_error("the FTP server keeps no command log (FTP_COMMAND_LOG in servers.env)");
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

std::vector<std::int64_t> retrievals(std::string_view remote, const std::filesystem::path& log)
{
    std::ifstream in(log.empty() ? servers().ftpCommandLog : log);
    if (!in) throw std::runtime_error("the FTP server keeps no command log");
    const std::string retr = "RETR " + std::string(remote);
    // Sessions can be interleaved in the log, so each keeps its own offset. "7 12 REST 100"
    // followed by "7 13 RETR /x" yields 100 for /x, even with lines of session 8 in between.
    std::map<std::string, std::int64_t> restOf;  // by session: the offset a REST set for the next RETR
    std::vector<std::int64_t> found;
    for (std::string line; std::getline(in, line);) {
        size_t session = line.find(' ');
        // A line without a first blank carries npos on to the test below and is skipped like one
        // without a second.
        size_t time = session == std::string::npos ? session : line.find(' ', session + 1);
        if (time == std::string::npos) continue;
        std::string id = line.substr(0, session);
        std::string command = line.substr(time + 1);
        if (command.starts_with("REST ")) restOf[id] = std::stoll(command.substr(5));
        if (!command.starts_with("RETR ")) continue;
        // The whole command must match, unlike in serverCommands(). Without a REST before it the
        // lookup creates the entry with 0, the start of the file.
        if (command == retr) found.push_back(restOf[id]);
        // A REST holds for one transfer only, so a RETR of another file uses it up too.
        restOf.erase(id);
    }
    return found;
}

// Each call draws a new number, so a test's folder and its database have different names. Outside
// a running test the middle part is just "test".
std::string uniqueName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "_" + info->name() : "test";
    // Leaves letters, digits and underscores, which can stand in a path, an FTP command and a
    // quoted SQL name without escaping.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    std::random_device random;
    // At most 2 + 40 + 1 + 6 = 49 characters, within the 64 that MySQL and MariaDB allow for a
    // database name.
    return "t_" + name.substr(0, 40) + "_" + std::to_string(random() % 1000000);
}

updater::FtpSettings ftpLogin(std::string_view variant)
{
    const Servers& s = servers();
    updater::FtpSettings login;
    login.host = "127.0.0.1:" + std::to_string(s.ftpPort);
    // The variant is chosen by the login name alone: "-cut" is added to the user, while host, port
    // and password stay the same.
    login.user = s.ftpUser + std::string(variant);
    login.password = s.ftpPassword;
    return login;
}

RemoteProduct::RemoteProduct()
{
    std::string unique = uniqueName();
    // One folder under two names: top_ is its place on disk, productDir_ the path an FTP client
    // sees. The latter ends in a slash so that relative names can be appended directly.
    top_ = servers().ftpRoot / unique;
    std::filesystem::create_directories(top_ / "rozadav");
    productDir_ = "/" + unique + "/rozadav/";
}

RemoteProduct::~RemoteProduct()
{
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(top_, ec);
}

std::filesystem::path RemoteProduct::local(std::string_view relative) const
{
    return top_ / "rozadav" / updater::pathFromUtf8(relative);
}

// Goes to the disk and not through FTP, so the command log shows nothing of what a test prepares.
void RemoteProduct::write(std::string_view relative, std::string_view bytes) const
{
    writeFile(local(relative), bytes);
}

void RemoteProduct::mkdir(std::string_view relative) const
{
    std::filesystem::create_directories(local(relative));
}

namespace {

const std::pair<updater::PublicKey, updater::SecretKey>& publisherKeys()
{
    // Made at first use and kept, so the key written into a datainit.inf matches every signature
    // made later in the same run.
    static const auto keys = updater::makeKeyPair();
    return keys;
}

}  // namespace

void RemoteProduct::sign() const
{
    // The same string is stored and signed, because the signature covers these exact bytes.
    // Changing a product file afterwards leaves the manifest describing the old content until
    // sign() is called again.
    std::string manifest = updater::Manifest::ofFolder(local()).serialize();
    writeFile(local(updater::kManifestFile), manifest);
    writeFile(local(updater::kSignatureFile), updater::signManifest(manifest, publisherKeys().second));
}

const updater::PublicKey& publisherKey()
{
    return publisherKeys().first;
}

const updater::SecretKey& publisherSecretKey()
{
    return publisherKeys().second;
}

std::string publisherKeyText()
{
    return updater::toHex(publisherKey().data(), publisherKey().size());
}

// The body uses server_, since the parameter has been moved from by then. If creating the database
// throws, the destructor does not run, and there is nothing to drop.
TestDatabase::TestDatabase(DbServer server) : server_(std::move(server)), name_(uniqueName())
{
    Mysql m = adminConnection(server_);
    run(m.get(), "CREATE DATABASE `" + name_ + "`");
}

TestDatabase::~TestDatabase()
{
    // An exception leaving a destructor would end the whole test program.
    try {
        Mysql m = adminConnection(server_);
        run(m.get(), "DROP DATABASE IF EXISTS `" + name_ + "`");
    } catch (const std::exception&) {
        // The server is gone; its data folder goes with the fixture.
    }
}

updater::DatabaseSettings TestDatabase::settings() const
{
    return {name_, "127.0.0.1", server_.user, server_.password, server_.port};
}

// Each call has a connection of its own, so session state such as variables, temporary tables or
// an open transaction does not last until the next call.
void TestDatabase::exec(std::string_view sql) const
{
    Mysql m = adminConnection(server_, name_.c_str());
    run(m.get(), sql);
}

std::vector<std::vector<std::optional<std::string>>> TestDatabase::query(std::string_view sql) const
{
    Mysql m = adminConnection(server_, name_.c_str());
    run(m.get(), sql);
    // Declared after the connection and therefore freed before it closes. A statement that yields
    // no result set gives null here and ends as an empty list.
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(m.get()),
                                                                    &mysql_free_result);
    std::vector<std::vector<std::optional<std::string>>> rows;
    if (!result) return rows;
    unsigned fields = mysql_num_fields(result.get());
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        // The lengths belong to the row just fetched and must be asked for again each time. With
        // them a field that contains zero bytes is copied whole.
        unsigned long* lengths = mysql_fetch_lengths(result.get());
        auto& out = rows.emplace_back();
        for (unsigned i = 0; i < fields; ++i) {
            if (row[i] == nullptr)
                out.emplace_back(std::nullopt);
            else
                out.emplace_back(std::string(row[i], lengths[i]));
        }
    }
    return rows;
}

// Asks the server's catalogue instead of the table itself, so a missing table is a plain false and
// not an exception from run().
bool TestDatabase::tableExists(std::string_view table) const
{
    return !query("SELECT 1 FROM information_schema.tables WHERE table_schema = '" + name_ +
                  "' AND table_name = '" + std::string(table) + "'")
                .empty();
}

Installation::Installation(std::size_t diskBytes)
{
    // The small disk must be in place before the key file is written, or it would hide that file.
    // Being declared after dir_, it is also released first.
    if (diskBytes > 0) disk_.emplace(dir_.path(), diskBytes);
    writeFile(dir_ / updater::kSettingsKeyFile, updater::formatSettingsKey(key()) + "\n");
}

const updater::SettingsKey& Installation::key()
{
    // The same for all installations, so a test can open Settings with key() and read what
    // writeDatainit() scrambled.
    static const updater::SettingsKey k = {0x3C, 0xA5, 0x0F, 0x71, 0xE2, 0x18, 0x9B, 0x46};
    return k;
}

// Builds the file from an empty IniFile and sets no database_version, so that entry appears only
// once an updater run records it.
void Installation::writeDatainit(const Datainit& v) const
{
    // Applies to the logins and the database's name and server; host, ports, versions and folder
    // are written as they are. The datapw entry tells the reader which form was used.
    auto scrambled = [&](const std::string& plain) {
        return v.plain ? plain : updater::encodeSetting(plain, key());
    };
    updater::IniFile ini;
    ini.set("lkdatacont", "update", v.host);
    ini.set("lkdatacont", "datapw", v.plain ? "0" : "1");
    ini.set("lkdatacont", "ftpuser", scrambled(v.ftp.user));
    ini.set("lkdatacont", "ftppw", scrambled(v.ftp.password));
    // Left out when off, as the publisher key and main program are when empty, so a test can also
    // have a file without these entries.
    if (v.ftp.passive) ini.set("lkdatacont", "ftppassive", "1");
    ini.set("lkdatacont", "database", scrambled(v.db.database));
    ini.set("lkdatacont", "server", scrambled(v.db.server));
    ini.set("lkdatacont", "user", scrambled(v.db.user));
    ini.set("lkdatacont", "pw", scrambled(v.db.password));
    ini.set("lkdatacont", "port", std::to_string(v.db.port));
    ini.set("lkdatacont", "client_version", std::to_string(v.clientVersion));
    ini.set("lkdatacont", "productdir", v.productDir);
    if (!v.publisherKey.empty()) ini.set("lkdatacont", "publisherkey", v.publisherKey);
    if (!v.mainProgram.empty()) ini.set("System_usestring", "Sys_name", v.mainProgram);
    ini.save(dir_ / "datainit.inf");
}

std::string Installation::installedVersions() const
{
    // Loaded from disk at each call, so it shows what the last run really saved, for example "1/2"
    // after a pass without its hand-over.
    const updater::IniFile ini = updater::IniFile::load(dir_ / "datainit.inf");
    return ini.text("lkdatacont", "client_version", "-") + "/" +
           ini.text("lkdatacont", "database_version", "-");
}

Datainit Installation::datainitFor(const RemoteProduct& product, const updater::DatabaseSettings& db) const
{
    Datainit v;
    v.ftp = ftpLogin();
    // Both are needed: writeDatainit() takes the update entry from v.host and only the login from
    // v.ftp.
    v.host = v.ftp.host;
    v.db = db;
    v.productDir = product.productDir();
    v.publisherKey = publisherKeyText();
    return v;
}

updater::DatabaseSettings unreachableDatabase()
{
    // Port 1 on the loopback refuses at once.
    return {"none", "127.0.0.1", "nobody", "nothing", 1};
}
