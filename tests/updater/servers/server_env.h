// What the server tests share: the servers the fixture started (read from
// servers.env in the build's server folder, or in $UPDATER_TEST_SERVERS), a product folder of their own on the FTP
// server, a database of their own, and an updater program folder.
#pragma once

#include "faults.h"
#include "manifest.h"
#include "scramble.h"
#include "settings.h"
#include "temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The folder the fixture started the servers in (servers.env is there).
std::filesystem::path serversDir();

struct Servers {
    std::filesystem::path ftpRoot;
    int ftpPort = 0;
    std::string ftpUser;
    std::string ftpPassword;
    std::filesystem::path ftpCommandLog;  // every command the ordinary server received
    std::optional<int> vsftpdPort;
    std::optional<int> vsftpsPort;  // vsftpd demanding explicit TLS
    std::optional<int> proftpdPort;
    std::string vsftpsCert;
    int dbPort = 0;
    std::string dbUser;
    std::string dbPassword;
};

// Throws when the servers are not running (the ctest fixture starts them).
const Servers& servers();

// The commands the ordinary FTP server received so far that contain `text` (a
// test's product folder, say), each as "<session> <seconds> <command line>"; the
// passive data connections it accepted show as "[data connection]".
std::vector<std::string> serverCommands(std::string_view text);

// Where each RETR of `remote` (its path as the server names it) started: the
// offset of the REST before it, 0 without one; `log` is the server's command log
// (the ordinary server's unless given).
std::vector<std::int64_t> retrievals(std::string_view remote, const std::filesystem::path& log = {});

// A name for this test's remote folder and database: the test's name and a random part.
std::string uniqueName();

// An FTP login for the ordinary server, or one of its variants ("-nosize", "-cut", "-stall", "-gbk").
updater::FtpSettings ftpLogin(std::string_view variant = "");

// The product's folder on the FTP server, as the server names it ("/<unique>/rozadav/").
class RemoteProduct {
public:
    RemoteProduct();
    ~RemoteProduct();
    RemoteProduct(const RemoteProduct&) = delete;
    RemoteProduct& operator=(const RemoteProduct&) = delete;

    const std::string& productDir() const { return productDir_; }
    std::filesystem::path local(std::string_view relative = "") const;
    void write(std::string_view relative, std::string_view bytes) const;
    void mkdir(std::string_view relative) const;
    // Signs the product folder as it lies now with the tests' publisher key (its
    // version.ini gives the signed versions).
    void sign() const;

private:
    std::filesystem::path top_;
    std::string productDir_;
};

// The tests' release publisher: one key pair for the whole run.
const updater::PublicKey& publisherKey();
const updater::SecretKey& publisherSecretKey();
std::string publisherKeyText();

// A MariaDB server and its administrator's login.
struct DbServer {
    int port = 0;
    std::string user;
    std::string password;
};
// The server the fixture started.
DbServer sharedDbServer();

// A database of this test's own on a MariaDB server (the fixture's unless
// given), dropped at the end.
class TestDatabase {
public:
    explicit TestDatabase(DbServer server = sharedDbServer());
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& name() const { return name_; }
    updater::DatabaseSettings settings() const;
    void exec(std::string_view sql) const;
    // Rows of text fields; a NULL field reads as nullopt.
    std::vector<std::vector<std::optional<std::string>>> query(std::string_view sql) const;
    bool tableExists(std::string_view table) const;

private:
    DbServer server_;
    std::string name_;
};

// What datainit.inf holds; the connection values are scrambled unless plain is set.
struct Datainit {
    std::string host;
    updater::FtpSettings ftp;
    updater::DatabaseSettings db;
    bool plain = false;
    int clientVersion = 1;
    std::string productDir;
    std::string mainProgram;
    std::string publisherKey;
};

// The updater's program folder, with its settings key; on a small disk of its
// own (a tmpfs of `diskBytes`) when that is given.
class Installation {
public:
    explicit Installation(std::size_t diskBytes = 0);
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }
    void writeDatainit(const Datainit& values) const;
    // A datainit.inf for this test's servers: the ordinary FTP login, `db` and `product`.
    Datainit datainitFor(const RemoteProduct& product, const updater::DatabaseSettings& db) const;
    // The program and database versions datainit.inf records, as "client/database" ("-" when absent).
    std::string installedVersions() const;

    static const updater::SettingsKey& key();
    Tmpfs& disk() { return *disk_; }

private:
    TempDir dir_;
    std::optional<Tmpfs> disk_;
};

// A database login that reaches no server (a closed port).
updater::DatabaseSettings unreachableDatabase();
