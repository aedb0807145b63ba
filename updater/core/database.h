// The product's MySQL database through MariaDB Connector/C. The connection uses
// TCP (so the port setting always counts), a connection time-out of 100 s, and
// the latin1 character set: texts and scripts pass as the bytes they are (GBK),
// as the installation's other tools store them.
#pragma once

#include "blocking_runner.h"
#include "settings.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The table that records each update; the largest version_id is the installed
// database version.
inline constexpr std::string_view kVersionLogTable =
    "CREATE TABLE IF NOT EXISTS `version_log` (\n"
    "  `lsh` int(11) NOT NULL AUTO_INCREMENT,\n"
    "  `version_id` int(11) DEFAULT NULL,\n"
    "  `update_time` datetime DEFAULT NULL,\n"
    "  `Hostip` char(100) DEFAULT NULL,\n"
    "  `sql_text` longtext,\n"
    "  PRIMARY KEY (`lsh`)\n"
    ") ENGINE=InnoDB DEFAULT CHARSET=latin1";

// The statements of a script as the server will see them: split at every ";"
// outside quotes, backquotes and comments; blank statements left out.
std::vector<std::string_view> sqlStatements(std::string_view script);

// `script` with the ";" of every blank statement (";;", a ";" after nothing but
// comments) made a blank: the server takes an empty statement for an error.
std::string withoutEmptyStatements(std::string_view script);

struct VersionLogRow {
    std::string versionId;  // as the window shows it; the server converts it
    std::string hostIp;
    std::string sqlText;
};

class Database {
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void setRunner(BlockingRunner runner) { runner_ = std::move(runner); }

    // Closes any earlier connection, then connects; throws DatabaseError.
    void connect(const DatabaseSettings& settings);
    void disconnect();
    bool connected() const { return static_cast<bool>(mysql_); }

    // Sends the text as one command; it may hold several statements. Every result
    // is consumed; an error in any statement throws, naming the statement (its
    // number and its text) and the server's message.
    void execute(std::string_view sql);
    // First field of the first row; nullopt for NULL or no row.
    std::optional<std::string> scalar(std::string_view sql);
    // Inserts one version_log row with bound parameters, update_time = now (local).
    void insertVersionLog(const VersionLogRow& row);

private:
    struct Connection;
    template <typename Work>
    void run(Work&& work);
    [[noreturn]] void fail(const char* what);

    std::unique_ptr<Connection> mysql_;
    BlockingRunner runner_;
};

}  // namespace updater
