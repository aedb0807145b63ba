/*
 * Runs SQL scripts, single-value queries and the version record over one MySQL connection, which
 * connect opens and the other commands require. Each server exchange is a piece of work passed
 * through run; it leaves its outcome in local variables, and the method throws DatabaseError once
 * run has returned. Scripts first pass through a small scanner that finds statement boundaries,
 * which serves both to blank out empty statements and to name the one that failed.
 */
#include "database.h"

#include "local_time.h"

#include <mysql.h>

#include <array>
#include <ctime>
#include <mutex>
#include <optional>

namespace updater {
namespace {

// The library's initialisation is not thread-safe, so call_once lets a single thread do it while
// others wait, however many Database objects are built.
void initLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

struct StatementCloser {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFreer {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using Statement = std::unique_ptr<MYSQL_STMT, StatementCloser>;
using Result = std::unique_ptr<MYSQL_RES, ResultFreer>;

// The binding stores the addresses of text and length, not copies, so both must outlive the
// statement's execution. The const_cast is acceptable because an input parameter's buffer is only
// read.
MYSQL_BIND textParameter(const std::string& text, unsigned long& length, enum_field_types type)
{
    MYSQL_BIND b{};
    b.buffer_type = type;
    b.buffer = const_cast<char*>(text.data());
    length = static_cast<unsigned long>(text.size());
    b.buffer_length = length;
    b.length = &length;
    return b;
}

MYSQL_TIME localNow()
{
    std::tm local = localTime(std::time(nullptr));
    MYSQL_TIME m{};
    // tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
    m.year = static_cast<unsigned>(local.tm_year + 1900);
    m.month = static_cast<unsigned>(local.tm_mon + 1);
    m.day = static_cast<unsigned>(local.tm_mday);
    m.hour = static_cast<unsigned>(local.tm_hour);
    m.minute = static_cast<unsigned>(local.tm_min);
    m.second = static_cast<unsigned>(local.tm_sec);
    m.time_type = MYSQL_TIMESTAMP_DATETIME;
    return m;
}

// "-- " (two dashes and a blank, or the end) starts a comment to the end of the line.
bool startsDashComment(std::string_view s, size_t i)
{
    if (s.substr(i, 2) != "--") return false;
    // Without the blank it is arithmetic: in "5--1" the dashes are operators, and the rest of the
    // line still counts.
    return i + 2 == s.size() || s[i + 2] == ' ' || s[i + 2] == '\t' || s[i + 2] == '\r' || s[i + 2] == '\n';
}

// Names statement `index` (0 for the first) of `sql` for a person: its number and
// the start of its text.
std::string statementName(std::string_view sql, std::size_t index)
{
    std::string name = "statement " + std::to_string(index + 1);
    auto statements = sqlStatements(sql);
    // An index past the scanner's count still gives a usable name, just the number without any
    // text.
    if (index < statements.size()) {
        std::string text(statements[index].substr(0, 200));
        for (char& c : text)
            if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        name += " (" + text + (statements[index].size() > 200 ? "...)" : ")");
    }
    return name;
}

}  // namespace

namespace {

// Walks `script`: `statement(start, end)` for each statement, `empty(at)` for each
// ";" that ends none.
template <class Statement, class Empty>
void scanStatements(std::string_view script, Statement statement, Empty empty)
{
    // A statement starts at its first character outside blanks and comments.
    size_t start = std::string_view::npos;
    auto keep = [&](size_t end) {
        if (start != std::string_view::npos) statement(start, end);
        start = std::string_view::npos;
    };
    size_t i = 0;
    while (i < script.size()) {
        char c = script[i];
        if (c == '#' || startsDashComment(script, i)) {
            size_t end = script.find('\n', i);
            i = end == std::string_view::npos ? script.size() : end + 1;
        } else if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
            size_t end = script.find("*/", i + 2);
            i = end == std::string_view::npos ? script.size() : end + 2;
        } else if (c == ';') {
            if (start == std::string_view::npos) empty(i);
            // The end passed is the index of the ";" itself, so the statement excludes it. In
            // "a;;b" the first ";" ends [0,1), the second is reported as empty at 2, and the final
            // keep gives [3,4).
            keep(i++);
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else {
            if (start == std::string_view::npos) start = i;
            if (c == '\'' || c == '"' || c == '`') {
                // Quoted to the matching quote; a backslash or a doubled quote escapes it.
                for (++i; i < script.size(); ++i) {
                    if (script[i] == '\\' && c != '`')
                        ++i;
                    else if (script[i] == c && i + 1 < script.size() && script[i + 1] == c)
                        ++i;
                    else if (script[i] == c)
                        break;
                }
            }
            // Steps over an ordinary character or the closing quote. After an unclosed quote i is
            // already at or past the end, which simply ends the loop.
            ++i;
        }
    }
    // The last statement needs no closing ";".
    keep(script.size());
}

}  // namespace

// The returned views point into script's characters, so that text must outlive them.
std::vector<std::string_view> sqlStatements(std::string_view script)
{
    std::vector<std::string_view> statements;
    scanStatements(
        script,
        [&](size_t start, size_t end) {
            std::string_view s = script.substr(start, end - start);
            // A statement starts at a character that is not blank, so the search finds something
            // and the trimmed view is not empty.
            statements.push_back(s.substr(0, s.find_last_not_of(" \t\r\n") + 1));
        },
        [](size_t) {});
    return statements;
}

std::string withoutEmptyStatements(std::string_view script)
{
    std::string out(script);
    // Overwriting with a blank instead of erasing keeps the length, so the positions reported for
    // script stay valid in out: "a;;b" becomes "a; b".
    scanStatements(
        script, [](size_t, size_t) {}, [&](size_t at) { out[at] = ' '; });
    return out;
}

struct Database::Connection {
    MYSQL* handle = mysql_init(nullptr);
    ~Connection()
    {
        if (handle != nullptr) mysql_close(handle);
    }
};

Database::Database()
{
    initLibraryOnce();
}

// Defined here because unique_ptr needs the complete Connection type to delete it, and the header
// only declares that type.
Database::~Database() = default;

// Callers read variables captured by reference as soon as this returns, so a runner must finish
// the work before it returns.
template <typename Work>
void Database::run(Work&& work)
{
    if (runner_)
        runner_(work);
    else
        work();
}

void Database::fail(const char* what)
{
    std::string message = what;
    if (mysql_ && mysql_->handle != nullptr) message += std::string(": ") + mysql_error(mysql_->handle);
    throw DatabaseError(message);
}

void Database::disconnect()
{
    mysql_.reset();
}

void Database::connect(const DatabaseSettings& settings)
{
    // The old connection goes first, so a failed attempt leaves the object disconnected rather
    // than on the earlier server.
    disconnect();
    auto connection = std::make_unique<Connection>();
    MYSQL* m = connection->handle;
    if (m == nullptr) throw DatabaseError("cannot start the database client");
    unsigned int timeout = 100;
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // Without this, the client may take "localhost" to mean a local socket and ignore the port.
    // Options have to be set between mysql_init and mysql_real_connect.
    mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "latin1");
    std::string host = settings.server.empty() ? "localhost" : settings.server;
    MYSQL* connected = nullptr;
    run([&] {
        connected = mysql_real_connect(m, host.c_str(), settings.user.c_str(), settings.password.c_str(),
                                       settings.database.c_str(), static_cast<unsigned>(settings.port),
                                       nullptr, CLIENT_MULTI_STATEMENTS);
    });
    if (connected == nullptr)
        throw DatabaseError(std::string("cannot connect to the database: ") + mysql_error(m));
    // Stored only after success; on the throw above, the local owner closes the handle once the
    // error text has been copied.
    mysql_ = std::move(connection);
}

void Database::execute(std::string_view sql)
{
    if (!mysql_) throw DatabaseError("not connected to the database");
    const std::string script = withoutEmptyStatements(sql);
    if (sqlStatements(script).empty()) return;  // nothing but blanks and comments
    // From here sql views the cleaned copy, so the text sent and the text used to name a failed
    // statement are the same.
    sql = script;
    MYSQL* m = mysql_->handle;
    std::optional<std::size_t> failed;  // the statement that failed
    run([&] {
        // A failure here concerns the first statement; errors in later ones surface while the
        // results are read.
        if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
            failed = 0;
            return;
        }
        // Every statement's result must be taken before the next can be read; an error
        // in a later statement shows as a positive mysql_next_result.
        for (std::size_t statement = 0;; ++statement) {
            Result result(mysql_store_result(m));
            // A null result is also normal for a statement that returns no rows, so the error
            // number decides.
            if (mysql_errno(m) != 0) {
                failed = statement;
                return;
            }
            // -1 means no more results, 0 another one, and a positive value an error in the next
            // statement. If the second of three fails, statement is still 0, failed becomes 1 and
            // the message says "statement 2".
            int next = mysql_next_result(m);
            if (next == -1) return;
            if (next > 0) {
                failed = statement + 1;
                return;
            }
        }
    });
    if (failed) fail((statementName(sql, *failed) + " failed").c_str());
}

// Reads a single result, so sql must hold one statement: an unread further result would put the
// next command out of step.
std::optional<std::string> Database::scalar(std::string_view sql)
{
    if (!mysql_) throw DatabaseError("not connected to the database");
    MYSQL* m = mysql_->handle;
    std::optional<std::string> value;
    const char* failure = nullptr;
    run([&] {
        if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
            failure = "the query failed";
            return;
        }
        Result result(mysql_store_result(m));
        if (!result) {
            failure = "the query gave no result";
            return;
        }
        MYSQL_ROW row = mysql_fetch_row(result.get());
        unsigned long* lengths = mysql_fetch_lengths(result.get());
        // With no row, lengths is null too, and the test stops before it is used. An empty text
        // gives an engaged, empty string, distinct from NULL.
        if (row != nullptr && mysql_num_fields(result.get()) > 0 && row[0] != nullptr)
            value.emplace(row[0], lengths[0]);
    });
    if (failure != nullptr) fail(failure);
    return value;
}

void Database::insertVersionLog(const VersionLogRow& row)
{
    if (!mysql_) throw DatabaseError("not connected to the database");
    MYSQL* m = mysql_->handle;
    static constexpr std::string_view sql =
        "insert into version_log (version_id,update_time,Hostip,sql_text) values (?,?,?,?)";
    std::string failure;
    run([&] {
        Statement stmt(mysql_stmt_init(m));
        if (!stmt ||
            mysql_stmt_prepare(stmt.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
            // Statement errors are kept on the statement, not the connection, so fail is not used.
            // The text is copied before stmt closes at the end of the work.
            failure = std::string("cannot prepare the version record: ") +
                      (stmt ? mysql_stmt_error(stmt.get()) : "");
            return;
        }
        // Three lengths serve four parameters, since the date has a fixed size. They, now and row
        // must stay alive until mysql_stmt_execute has run.
        std::array<unsigned long, 3> lengths{};
        MYSQL_TIME now = localNow();
        std::array<MYSQL_BIND, 4> params{};
        params[0] = textParameter(row.versionId, lengths[0], MYSQL_TYPE_STRING);
        params[1].buffer_type = MYSQL_TYPE_DATETIME;
        params[1].buffer = &now;
        params[1].buffer_length = sizeof now;
        params[2] = textParameter(row.hostIp, lengths[1], MYSQL_TYPE_STRING);
        params[3] = textParameter(row.sqlText, lengths[2], MYSQL_TYPE_BLOB);
        if (mysql_stmt_bind_param(stmt.get(), params.data()) != 0 || mysql_stmt_execute(stmt.get()) != 0)
            failure = std::string("cannot record the update: ") + mysql_stmt_error(stmt.get());
    });
    if (!failure.empty()) throw DatabaseError(failure);
}

}  // namespace updater
