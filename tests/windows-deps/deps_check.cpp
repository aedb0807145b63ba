// The Windows updater's libraries as scripts/windows-deps cross-builds them, run under Wine
// against the local test servers: libcurl fetches a file over FTP (passive and active) and over
// FTPS through Schannel, Connector/C runs statements on MariaDB, libsodium checks the file's
// SHA-256 digest and its Ed25519 signature. scripts/windows-deps-tests puts the file and its
// signature on the FTP server and passes the servers and the expected values in the environment:
//   FTP_PORT, FTP_USER, FTP_PASSWORD   pyftpdlib, with a login
//   VSFTPS_PORT, DEPS_CA_FILE          vsftpd demanding TLS, and its certificate (both may be unset)
//   DEPS_OTHER_CA_FILE                 a certificate authority that did not sign the server's
//   MARIADB_PORT, MARIADB_USER, MARIADB_PASSWORD
//   DEPS_FILE                          the file's path on the FTP servers; DEPS_FILE.sig signs it
//   DEPS_SIZE, DEPS_SHA256, DEPS_PUBLIC_KEY (hex)   what the file must be, and who signed it
// Prints a line a check and a summary, which the script reads.
#include <curl/curl.h>
#include <mysql.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Thrown by expect at the first condition that does not hold, which ends the check there. It is
// not derived from std::exception, so main needs a handler of its own for it.
struct check_failed {
    std::string what;
};
// Counted apart from failures in main, so a skipped check leaves the exit code at 0.
struct check_skipped {
    std::string why;
};

// The message is built on every call, even when ok is true, so its text must be buildable in the
// good case too. That is why callers guard null library strings with a conditional.
void expect(bool ok, const std::string& what)
{
    if (!ok) throw check_failed{what};
}

// An empty value counts as unset. The throw fails only the check that asked for the variable; the
// others still run.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    expect(value && *value, std::string(name) + " is not set");
    return value;
}

std::string sha256_hex(const std::string& bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Two digits a byte and the terminating zero: a 32-byte digest needs 65 characters. The digits
    // come out in lower case, so DEPS_SHA256 has to be lower case as well.
    char hex[2 * sizeof digest + 1];
    return sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
}

std::vector<unsigned char> from_hex(const std::string& hex)
{
    // Halving rounds down, so "abc" gets room for one byte and is then rejected for its leftover
    // digit. The length test also catches a parse that stopped early.
    std::vector<unsigned char> bytes(hex.size() / 2);
    size_t length = 0;
    expect(
        sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &length, nullptr) == 0 &&
            length == bytes.size(),
        "not hex: " + hex);
    return bytes;
}

// --- libcurl -------------------------------------------------------------------------------------

struct transfer {
    CURLcode code = CURLE_OK;
    std::string body;
    // Filled by curl during the transfer and left empty when it has no details, in which case
    // describe falls back on the general text for the code.
    char error[CURL_ERROR_SIZE] = "";

    std::string describe() const
    {
        return "curl " + std::to_string(code) + " (" + (*error ? error : curl_easy_strerror(code)) + ")";
    }
};

// Called by curl once for each chunk, so the body grows piece by piece. The data has no
// terminating zero, hence the explicit length, and no exception may leave through curl's C frames.
size_t append(char* data, size_t size, size_t count, void* target)
{
    try {
        static_cast<std::string*>(target)->append(data, size * count);
        return size * count;
    } catch (...) {
        return 0;  // curl ends the transfer with a write error
    }
}

std::string ftp_url(const char* port_variable, const std::string& path, const std::string& host = "127.0.0.1")
{
    return "ftp://" + host + ":" + env(port_variable) + "/" + path;
}

// A failed transfer is returned, not thrown, because several checks expect one and look at its
// code and body.
transfer fetch(const std::string& url, const std::function<void(CURL*)>& configure)
{
    // Owned from the start, since configure may throw when it reads an unset variable.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    expect(curl != nullptr, "curl_easy_init failed");
    // curl keeps pointers to the body and the error buffer, so this object has to stay in place
    // until the transfer is over.
    transfer result;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, result.error);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Limits only so that a hung server fails the check instead of the whole run.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 60L);
    // Bounds the whole transfer, the connecting included.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 300L);
    // Runs after the common options and before the transfer, so a check can add to them or
    // override them.
    configure(h);
    result.code = curl_easy_perform(h);
    return result;
}

// curl copies both strings, so callers may pass temporaries that die when this returns.
void login(CURL* h, const std::string& user, const std::string& password)
{
    curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
}

// Tests the code first, so that a failed transfer is reported as curl's error and not as a wrong
// size. Sizes are compared as text: DEPS_SIZE must be plain decimal, with no leading zeros or
// spaces.
void expect_payload(const transfer& t)
{
    expect(t.code == CURLE_OK, t.describe());
    expect(std::to_string(t.body.size()) == env("DEPS_SIZE"),
           "fetched " + std::to_string(t.body.size()) + " bytes, the file has " + env("DEPS_SIZE"));
    expect(sha256_hex(t.body) == env("DEPS_SHA256"), "the fetched bytes differ from the file");
}

void curl_is_the_ftp_only_schannel_build()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // A curl without TLS has a null here, so it is tested before a string is made of it. Only the
    // start is compared, as a version may follow the name.
    expect(info->ssl_version && std::string(info->ssl_version).starts_with("Schannel"),
           std::string("TLS library: ") + (info->ssl_version ? info->ssl_version : "none"));
    std::set<std::string> protocols;
    // The list ends with a null pointer. Comparing sets ignores its order and fails on a missing
    // protocol as well as on an extra one.
    for (const char* const* p = info->protocols; *p; ++p) protocols.insert(*p);
    // HTTP stays in for the header-size guard that FTP replies share with it (scripts/windows-deps).
    expect(protocols == std::set<std::string>{"ftp", "ftps", "http", "https"},
           "other protocols are built in");
    expect(info->features & CURL_VERSION_SSL, "no TLS");
    expect(!(info->features & (CURL_VERSION_LIBZ | CURL_VERSION_IDN | CURL_VERSION_HTTP2 | CURL_VERSION_PSL)),
           "zlib, IDN, HTTP/2 or the public suffix list is built in");
}

void ftp_passive_fetch()
{
    // Passive mode is curl's default and needs no option: curl opens the data connection itself.
    expect_payload(fetch(ftp_url("FTP_PORT", env("DEPS_FILE")),
                         [](CURL* h) { login(h, env("FTP_USER"), env("FTP_PASSWORD")); }));
}

void ftp_active_fetch()
{
    expect_payload(fetch(ftp_url("FTP_PORT", env("DEPS_FILE")), [](CURL* h) {
        login(h, env("FTP_USER"), env("FTP_PASSWORD"));
        // Switches to active mode, where the server connects back to curl; "-" leaves the choice
        // of the local address to curl.
        curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
    }));
}

void ftp_refused_login()
{
    transfer t = fetch(ftp_url("FTP_PORT", env("DEPS_FILE")),
                       [](CURL* h) { login(h, env("FTP_USER"), "not the password"); });
    // Only this code will do: a server that cannot be reached also fails the transfer, but says
    // nothing about the password.
    expect(t.code == CURLE_LOGIN_DENIED, "a wrong password gave " + t.describe());
    expect(t.body.empty(), "bytes came without a login");
}

// The server's "-cut" login drops both connections after 64 KiB of a download.
void ftp_cut_download_fails()
{
    transfer t = fetch(ftp_url("FTP_PORT", env("DEPS_FILE")),
                       [](CURL* h) { login(h, env("FTP_USER") + "-cut", env("FTP_PASSWORD")); });
    // Accepts any error, because what matters is that curl notices the loss. The size test then
    // shows that the download really stopped early, which needs a file larger than the cut.
    expect(t.code != CURLE_OK, "a download cut short counted as complete");
    expect(t.body.size() < std::stoul(env("DEPS_SIZE")), "the whole file came through the cut server");
}

void require_tls_server()
{
    // Read directly, because env would report an unset port as a failure.
    const char* port = std::getenv("VSFTPS_PORT");
    if (!port || !*port) throw check_skipped{"no TLS server (vsftpd runs only as root)"};
}

// Explicit TLS with a certificate authority file, so that curl checks the server itself. The
// server is named "localhost", held to 127.0.0.1: this curl's Schannel code matches a
// certificate's DNS names only, never an address.
transfer fetch_over_tls(const std::string& ca_file)
{
    require_tls_server();
    struct curl_slist* resolve =
        curl_slist_append(nullptr, ("localhost:" + env("VSFTPS_PORT") + ":127.0.0.1").c_str());
    // curl does not copy the list, so it must outlive the transfer. It is freed after fetch has
    // returned and closed its handle.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve_list(resolve, curl_slist_free_all);
    return fetch(ftp_url("VSFTPS_PORT", env("DEPS_FILE"), "localhost"), [&](CURL* h) {
        curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
        // The URL says ftp, so the connection starts in the clear and is upgraded; this value
        // fails the transfer unless both control and data connections are encrypted. The cast is
        // there because curl reads a long from its variable arguments.
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    });
}

void ftps_fetch_with_the_servers_ca()
{
    expect_payload(fetch_over_tls(env("DEPS_CA_FILE")));
}

void ftps_refuses_a_server_another_ca_vouches_for()
{
    transfer t = fetch_over_tls(env("DEPS_OTHER_CA_FILE"));
    // The exact code shows that the certificate was the reason, not a lost connection or a refused
    // login.
    expect(t.code == CURLE_PEER_FAILED_VERIFICATION, "a server of another authority gave " + t.describe());
    expect(t.body.empty(), "bytes came from an unverified server");
}

// --- MariaDB Connector/C -------------------------------------------------------------------------

struct mysql_closer {
    // Also right after a failed connect, as the handle from mysql_init still has to be freed.
    void operator()(MYSQL* db) const { mysql_close(db); }
};
using connection = std::unique_ptr<MYSQL, mysql_closer>;

std::string db_error(MYSQL* db)
{
    return "MariaDB " + std::to_string(mysql_errno(db)) + " (" + mysql_error(db) + ")";
}

// Returns the connection whether or not it was made: mysql_errno tells.
connection connect_db(const std::string& password, unsigned long flags = 0)
{
    connection db(mysql_init(nullptr));
    expect(db != nullptr, "mysql_init failed");
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    const unsigned int timeout = 60;
    // Options take effect when connecting, so they must be set before mysql_real_connect.
    mysql_options(db.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(db.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(db.get(), MYSQL_OPT_READ_TIMEOUT, &timeout);
    const unsigned int port = static_cast<unsigned int>(std::stoul(env("MARIADB_PORT")));
    // The result is left unchecked because the error stays in the handle, where both callers read
    // it. No database is named, since it may not exist yet.
    mysql_real_connect(db.get(), "127.0.0.1", env("MARIADB_USER").c_str(), password.c_str(), nullptr, port,
                       nullptr, flags);
    return db;
}

// Connected to a database of this program's own on the test server.
connection connect_db_or_fail(unsigned long flags = 0)
{
    connection db = connect_db(env("MARIADB_PASSWORD"), flags);
    expect(mysql_errno(db.get()) == 0, "connect: " + db_error(db.get()));
    // Every connection repeats this, so it must succeed when the database is already there. The
    // tables made in it are temporary and end with their connection, which lets two checks both
    // use the name t.
    const std::string create = "CREATE DATABASE IF NOT EXISTS deps_check";
    expect(mysql_real_query(db.get(), create.data(), create.size()) == 0 &&
               mysql_select_db(db.get(), "deps_check") == 0,
           "database: " + db_error(db.get()));
    return db;
}

// Every row of every result of a query (several for a multi-statement one), NULL as "NULL".
std::vector<std::vector<std::string>> query(MYSQL* db, const std::string& sql)
{
    expect(mysql_real_query(db, sql.data(), sql.size()) == 0, sql + ": " + db_error(db));
    std::vector<std::vector<std::string>> rows;
    // mysql_next_result gives 0 for another result, -1 for no more and a positive number for an
    // error. The loop ends on either of the last two, and the error test after it tells them
    // apart.
    for (int status = 0; status == 0; status = mysql_next_result(db)) {
        // Every result has to be taken before the connection accepts another command. It is freed
        // at the end of each round, before the next one is asked for.
        std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(db),
                                                                        mysql_free_result);
        // A statement such as INSERT has no result set, which gives a null without an error; a
        // null with an error is a failure.
        expect(result || mysql_errno(db) == 0, sql + ": " + db_error(db));
        if (!result) continue;
        while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
            // Valid for the current row only. With the lengths, values that contain zero bytes are
            // kept whole.
            const unsigned long* lengths = mysql_fetch_lengths(result.get());
            std::vector<std::string>& fields = rows.emplace_back();
            for (unsigned int i = 0; i < mysql_num_fields(result.get()); ++i)
                fields.push_back(row[i] ? std::string(row[i], lengths[i]) : "NULL");
        }
    }
    expect(mysql_errno(db) == 0, sql + ": " + db_error(db));
    return rows;
}

void mariadb_is_the_schannel_build()
{
    const char* tls_library = nullptr;
    // The null handle asks about the library itself, so no server is needed.
    expect(mariadb_get_infov(nullptr, MARIADB_TLS_LIBRARY, &tls_library) == 0 && tls_library &&
               std::string(tls_library).starts_with("Schannel"),
           std::string("TLS library: ") + (tls_library ? tls_library : "none"));
}

void mariadb_runs_a_script()
{
    // Without this flag the server rejects several statements sent as one.
    connection db = connect_db_or_fail(CLIENT_MULTI_STATEMENTS);
    const auto rows =
        query(db.get(),
              "SET NAMES utf8mb4;"
              "CREATE TEMPORARY TABLE t (n INT, s VARCHAR(20)) CHARACTER SET utf8mb4;"
              "INSERT INTO t VALUES (20, '药品'), (22, '更新');"
              "SELECT SUM(n), GROUP_CONCAT(s ORDER BY n), HEX(GROUP_CONCAT(s ORDER BY n)) FROM t");
    // Only the SELECT returns rows, hence one row: 20 + 22 is 42, and ordering by n puts the text
    // of 20 first. The hex shows the stored bytes, with 2C for the comma, so a wrong encoding that
    // cancels out on the way back would still be seen.
    const std::vector<std::vector<std::string>> expected{{"42", "药品,更新", "E88DAFE593812CE69BB4E696B0"}};
    expect(rows == expected, "the script's result differs");
}

void mariadb_runs_a_prepared_statement()
{
    connection db = connect_db_or_fail();
    query(db.get(), "CREATE TEMPORARY TABLE t (n INT, s VARCHAR(20))");
    // Declared after the connection, so it is closed before it.
    std::unique_ptr<MYSQL_STMT, decltype(&mysql_stmt_close)> stmt(mysql_stmt_init(db.get()),
                                                                  mysql_stmt_close);
    const std::string sql = "INSERT INTO t VALUES (?, ?)";
    expect(stmt && mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) == 0,
           "prepare: " + db_error(db.get()));
    int n = 42;
    // Pasted into the SQL, this would end the INSERT and drop the table; as a parameter it is
    // plain data. Its 20 characters just fit the VARCHAR(20).
    std::string s = "'); DROP TABLE t; --";
    unsigned long s_length = s.size();
    // Zeroed, so that the fields not set below mean a signed value that is not NULL. The bindings
    // hold pointers, so n, s and s_length must live until the statement has run.
    MYSQL_BIND params[2] = {};
    params[0].buffer_type = MYSQL_TYPE_LONG;
    params[0].buffer = &n;
    params[1].buffer_type = MYSQL_TYPE_STRING;
    params[1].buffer = s.data();
    params[1].buffer_length = s_length;
    params[1].length = &s_length;
    expect(mysql_stmt_bind_param(stmt.get(), params) == 0 && mysql_stmt_execute(stmt.get()) == 0,
           std::string("execute: ") + mysql_stmt_error(stmt.get()));
    const std::vector<std::vector<std::string>> expected{{"42", s}};
    // Read back as text, so the number 42 is expected as "42". That the SELECT finds the table
    // also shows that the DROP did not run.
    expect(query(db.get(), "SELECT n, s FROM t") == expected, "the parameters were not stored as given");
}

void mariadb_refused_login()
{
    // Uses connect_db, since connect_db_or_fail would throw on the very refusal wanted here.
    connection db = connect_db("not the password");
    expect(mysql_errno(db.get()) == 1045, "a wrong password gave " + db_error(db.get()));  // access denied
}

// --- libsodium -----------------------------------------------------------------------------------

void sodium_sha256_known_answer()
{
    // Needs no server and no variable, so it tells a broken digest from a broken download when
    // ftp_passive_fetch fails too.
    expect(sha256_hex("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
           "SHA-256(\"abc\") is " + sha256_hex("abc"));
}

// The file and its signature, made by openssl on the Linux side, both fetched over FTP.
void sodium_verifies_the_files_signature()
{
    const auto get = [](const std::string& path) {
        transfer t =
            fetch(ftp_url("FTP_PORT", path), [](CURL* h) { login(h, env("FTP_USER"), env("FTP_PASSWORD")); });
        expect(t.code == CURLE_OK, path + ": " + t.describe());
        return t.body;
    };
    std::string file = get(env("DEPS_FILE"));
    std::string signature = get(env("DEPS_FILE") + ".sig");
    const std::vector<unsigned char> key = from_hex(env("DEPS_PUBLIC_KEY"));
    // Must come before verifying: crypto_sign_verify_detached takes no length for the key or the
    // signature and reads 32 and 64 bytes regardless.
    expect(key.size() == crypto_sign_PUBLICKEYBYTES && signature.size() == crypto_sign_BYTES,
           "key or signature of the wrong size");
    const auto verifies = [&key](const std::string& message, const std::string& sig) {
        return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                           reinterpret_cast<const unsigned char*>(message.data()),
                                           message.size(), key.data()) == 0;
    };
    expect(verifies(file, signature), "the publisher's signature does not verify");
    std::string changed_file = file;
    // Flips one bit in the middle, byte 50 of 100, and keeps the size. Without these two negative
    // cases, a verifier that accepts everything would pass.
    changed_file[changed_file.size() / 2] ^= 0x01;
    expect(!verifies(changed_file, signature), "a changed file verifies");
    std::string changed_signature = signature;
    changed_signature[0] ^= 0x01;
    expect(!verifies(file, changed_signature), "a changed signature verifies");
}

// A check passes by returning; it fails or is skipped by throwing.
struct check {
    const char* name;
    void (*run)();
};

// A check runs only if it is listed here, and the total in the summary is the length of this
// table.
constexpr check checks[] = {
    {"curl_is_the_ftp_only_schannel_build", curl_is_the_ftp_only_schannel_build},
    {"ftp_passive_fetch", ftp_passive_fetch},
    {"ftp_active_fetch", ftp_active_fetch},
    {"ftp_refused_login", ftp_refused_login},
    {"ftp_cut_download_fails", ftp_cut_download_fails},
    {"ftps_fetch_with_the_servers_ca", ftps_fetch_with_the_servers_ca},
    {"ftps_refuses_a_server_another_ca_vouches_for", ftps_refuses_a_server_another_ca_vouches_for},
    {"mariadb_is_the_schannel_build", mariadb_is_the_schannel_build},
    {"mariadb_runs_a_script", mariadb_runs_a_script},
    {"mariadb_runs_a_prepared_statement", mariadb_runs_a_prepared_statement},
    {"mariadb_refused_login", mariadb_refused_login},
    {"sodium_sha256_known_answer", sodium_sha256_known_answer},
    {"sodium_verifies_the_files_signature", sodium_verifies_the_files_signature},
};

}  // namespace

int main()
{
    // Must come before any check uses the libraries. sodium_init returns 1 if it was already
    // initialised, so only a negative value is an error.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK || sodium_init() < 0 ||
        mysql_library_init(0, nullptr, nullptr)) {
        std::puts("deps_check: the libraries did not initialise");
        return 1;
    }
    int passed = 0, skipped = 0, failed = 0;
    for (const check& c : checks) {
        // Inside the loop, so that one failed check does not stop the ones after it.
        try {
            c.run();
            ++passed;
            std::printf("passed  %s\n", c.name);
        } catch (const check_skipped& s) {
            ++skipped;
            std::printf("skipped %s: %s\n", c.name, s.why.c_str());
        } catch (const check_failed& f) {
            ++failed;
            std::printf("FAILED  %s: %s\n", c.name, f.what.c_str());
        } catch (const std::exception& e) {
            // Catches what the standard library throws, such as std::stoul on a port that is not a
            // number.
            ++failed;
            std::printf("FAILED  %s: %s\n", c.name, e.what());
        }
        // Output to a pipe is buffered, so without this a crash in a later check would lose the
        // lines already printed.
        std::fflush(stdout);
    }
    std::printf("deps_check: %zu checks: %d passed, %d skipped, %d failed\n", std::size(checks), passed,
                skipped, failed);
    // By now no handle is open, as each check's handles are closed when it returns or throws.
    mysql_library_end();
    curl_global_cleanup();
    return failed == 0 ? 0 : 1;
}
