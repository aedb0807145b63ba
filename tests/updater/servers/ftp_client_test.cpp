/*
 * Runs FtpClient against live FTP servers and checks what it lists, fetches, reports and throws. A
 * RemoteProduct puts files on the server's side, a TempDir takes what is fetched, and googletest
 * builds both anew for each test together with the client, so no connection or event callback
 * passes from one test to the next. FtpServers repeats one session over several servers and both
 * data connection modes, while FtpClientTest covers failures, retries, resuming, aborts and name
 * encodings. The argument of ftpLogin(), such as "-cut" or "-gbk", picks how the server behaves.
 * Where the client's own results cannot prove a point, the tests read the server's side through
 * retrievals() and serverCommands().
 */
#include "ftp_client.h"

#include "server_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <thread>

using namespace updater;

namespace {

// 16 MiB, above the largest file written here (3 MiB and 17 bytes), so a fetch given this limit
// never fails because of it.
constexpr std::int64_t kLimit = 16 << 20;

// The generator is seeded with the length, so a failure repeats with the same bytes on the next
// run. It also means that two calls with the same n return equal strings: files that must differ
// need different lengths.
std::string randomBytes(size_t n)
{
    std::mt19937 gen(static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// The result points into `entries`, so the vector has to be a named one that outlives it, and not
// the temporary returned by list(). Null means that no entry has the name, which is why callers
// assert on it before they read a field.
const RemoteEntry* findEntry(const std::vector<RemoteEntry>& entries, const std::string& name)
{
    auto it =
        std::find_if(entries.begin(), entries.end(), [&](const RemoteEntry& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
}

enum class Server { Pyftpdlib, Vsftpd, Proftpd };

// One parameter of the suite. The name becomes part of the test's name, so it must be unique among
// the cases and hold only letters, digits and underscores.
struct ServerCase {
    const char* name;
    Server server;
    bool passive;
};

// The port of an anonymous server, when it runs on this machine.
std::optional<int> anonymousPort(Server server)
{
    // Every value but Vsftpd yields the proftpd port, Pyftpdlib included, so callers rule out
    // Pyftpdlib first.
    return server == Server::Vsftpd ? servers().vsftpdPort : servers().proftpdPort;
}

// The text of the FtpError that `operation` throws ("" when it throws none).
template <typename Operation>
std::string failureOf(Operation operation)
{
    // Only FtpError is caught. An exception of another type leaves this function and fails the
    // test instead of passing for a refusal.
    try {
        operation();
    } catch (const FtpError& e) {
        return e.what();
    }
    return {};
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ServerCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ServerCase& c, std::ostream* os)
{
    *os << c.name;
}

// The same client operations against pyftpdlib (active and passive) and vsftpd (anonymous).
class FtpServers : public ::testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test's body from running. That is what lets login()
        // dereference the optional port without asking again.
        if (GetParam().server != Server::Pyftpdlib && !anonymousPort(GetParam().server))
            GTEST_SKIP() << GetParam().name << ": that server does not run on this machine";
        product.mkdir("log");
        product.mkdir("bin");
        // 32 bytes with both line ends: 12 + 2 for the first line and 16 + 2 for the second. The
        // size checks in the test rely on this number.
        product.write("version.ini", "[lkdatacont]\r\nclient_version=7\r\n");
        // A space and non-ASCII characters in both the folder and the file name make the listing
        // parser and the path encoding prove themselves on each server.
        product.write("药品 目录/说明 文件.txt", "中文");
        linked = makeLink("version.ini", product.local("current"));
    }

    // Pyftpdlib is entered with the account from ftpLogin(), the other servers with an empty user
    // and password. The mode is set after that choice, so the case's value holds for either kind
    // of login.
    FtpSettings login() const
    {
        FtpSettings s = ftpLogin();
        if (GetParam().server != Server::Pyftpdlib)
            s = FtpSettings{
                "127.0.0.1:" + std::to_string(*anonymousPort(GetParam().server)), "", "", false, false, ""};
        s.passive = GetParam().passive;
        return s;
    }

    RemoteProduct product;
    bool linked = false;  // Wine makes no links
    TempDir local;
    FtpClient client;
};

}  // namespace

// Walks through one whole session in order: connect, change folder, list, fetch, ask for sizes,
// meet refusals, quit. The later steps depend on the folder set by the earlier ones.
TEST_P(FtpServers, ListsChangesFolderAndFetches)
{
    client.connect(login());
    EXPECT_TRUE(client.connected());
    client.changeDir(product.productDir());
    // The folder is reported with its closing slash, since productDir() ends in one: the paths
    // below are built by appending a file name directly.
    EXPECT_EQ(client.currentDir(), product.productDir());
    auto entries = client.list();
    ASSERT_NE(findEntry(entries, "log"), nullptr);
    EXPECT_EQ(findEntry(entries, "log")->kind, EntryKind::Directory);
    ASSERT_NE(findEntry(entries, "version.ini"), nullptr);
    EXPECT_EQ(findEntry(entries, "version.ini")->kind, EntryKind::File);
    EXPECT_EQ(findEntry(entries, "version.ini")->size, 32);
    if (linked) {
        ASSERT_NE(findEntry(entries, "current"), nullptr);
        EXPECT_EQ(findEntry(entries, "current")->kind, EntryKind::Link);
    }
    ASSERT_NE(findEntry(entries, "药品 目录"), nullptr);

    client.changeDir("药品 目录");
    auto inner = client.list();
    // Exactly one entry: a server that also lists "." or ".." must not have them show up here.
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0].name, "说明 文件.txt");
    // A bare name is resolved against the current folder, while the fetch of version.ini below
    // gives a full path and works from inside the same subfolder.
    client.fetch("说明 文件.txt", local / "a.txt", false, kLimit);
    EXPECT_EQ(readFile(local / "a.txt"), "中文");
    client.fetch(product.productDir() + "version.ini", local / "v.ini", false, kLimit);
    EXPECT_EQ(readFile(local / "v.ini"), "[lkdatacont]\r\nclient_version=7\r\n");
    EXPECT_EQ(client.size(product.productDir() + "version.ini"), 32);
    // A missing file is answered with -1 and not with an exception, unlike a fetch of the same
    // path.
    EXPECT_EQ(client.size(product.productDir() + "missing.ini"), -1);
    // The server's refusal is what is reported, whatever the data connection was to be.
    std::string missing = failureOf(
        [&] { client.fetch(product.productDir() + "missing.ini", local / "m.ini", false, kLimit); });
    EXPECT_NE(missing.find("(the server said: 550"), std::string::npos) << missing;
    EXPECT_EQ(missing.find("inet_ntop"), std::string::npos) << missing;
    EXPECT_THROW(client.changeDir(product.productDir() + "missing/"), FtpError);
    client.quit();
    EXPECT_FALSE(client.connected());
    EXPECT_THROW(client.list(), FtpError);
}

// The last argument turns each case's name into the test's suffix, so a failure reads as
// "vsftpd_passive" and not as an index.
INSTANTIATE_TEST_SUITE_P(Servers, FtpServers,
                         ::testing::Values(ServerCase{"pyftpdlib_active", Server::Pyftpdlib, false},
                                           ServerCase{"pyftpdlib_passive", Server::Pyftpdlib, true},
                                           ServerCase{"vsftpd_active", Server::Vsftpd, false},
                                           ServerCase{"vsftpd_passive", Server::Vsftpd, true},
                                           ServerCase{"proftpd_active", Server::Proftpd, false},
                                           ServerCase{"proftpd_passive", Server::Proftpd, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class FtpClientTest : public ::testing::Test {
protected:
    // The retries of a real line, without its waits.
    FtpClientTest() { client.setRetryPolicy({4, 10}); }

    RemoteProduct product;
    TempDir local;
    FtpClient client;
};

// Each way a connection can be turned down ends in FtpError: wrong password, no user, closed port,
// malformed host.
TEST_F(FtpClientTest, RefusedLoginThrows)
{
    FtpSettings wrong = ftpLogin();
    wrong.password = "not the password";
    EXPECT_THROW(client.connect(wrong), FtpError);
    EXPECT_FALSE(client.connected());
    FtpSettings anonymous = ftpLogin();
    anonymous.user.clear();
    EXPECT_THROW(client.connect(anonymous), FtpError);
    // A connection that cannot be made is tried again under the retry policy, unlike a refused
    // password, so the fixture's short wait matters here.
    FtpSettings closed{"127.0.0.1:1", "u", "p", false, false, ""};
    EXPECT_THROW(client.connect(closed), FtpError);
    // Only the host is spoiled and the rest of the login is good, so the host alone explains the
    // failure. The list covers an empty host, a path, a user part, a port that is no number and
    // one above 65535.
    for (const char* host : {"", "evil.example/path", "user@host", "host:port", "host:99999999"}) {
        FtpSettings bad = ftpLogin();
        bad.host = host;
        EXPECT_THROW(client.connect(bad), FtpError) << host;
    }
}

TEST_F(FtpClientTest, FetchReplacesOnlyWhenAskedAndLeavesNothingOnFailure)
{
    product.write("a.bin", "new content");
    client.connect(ftpLogin());
    const std::string remote = product.productDir() + "a.bin";
    writeFile(local / "a.bin", "old");
    // With the replace flag false an existing target is an error, and its old content has to
    // survive.
    EXPECT_THROW(client.fetch(remote, local / "a.bin", false, kLimit), FtpError);
    EXPECT_EQ(readFile(local / "a.bin"), "old");
    client.fetch(remote, local / "a.bin", true, kLimit);
    EXPECT_EQ(readFile(local / "a.bin"), "new content");

    // A link in the target's place (where the system makes links) is replaced, never written through.
    writeFile(local / "outside.txt", "keep");
    if (makeLink(local / "outside.txt", local / "link.bin")) {
        client.fetch(remote, local / "link.bin", true, kLimit);
        EXPECT_FALSE(std::filesystem::is_symlink(local / "link.bin"));
        EXPECT_EQ(readFile(local / "outside.txt"), "keep");
    }

    EXPECT_THROW(client.fetch(product.productDir() + "missing.bin", local / "m.bin", true, kLimit), FtpError);
    EXPECT_FALSE(std::filesystem::exists(local / "m.bin"));
    // The target's folder is not created on demand; its absence fails the fetch.
    EXPECT_THROW(client.fetch(remote, local / "no-such-folder" / "a.bin", true, kLimit), FtpError);
    // The content has 11 bytes, so a limit of 5 stops it, and the part that did arrive must not be
    // left under the target's name. fetchText keeps to its limit in the same way.
    EXPECT_THROW(client.fetch(remote, local / "limited.bin", true, 5), FtpError);
    EXPECT_FALSE(std::filesystem::exists(local / "limited.bin"));
    EXPECT_EQ(client.fetchText(remote, 100), "new content");
    EXPECT_THROW(client.fetchText(remote, 5), FtpError);

    // A file its check refuses never takes its place; what an interrupted fetch left
    // beside it, longer than the server's file, is not continued but fetched whole.
    writeFile(local / "checked.bin.part", "left by an interrupted fetch");
    writeFile(local / "checked.bin", "old");
    std::vector<ManifestEntry> seen;
    // The check is called once, with the digest of the complete file, before the target is
    // touched. When it throws, the old target stays and the ".part" file goes, so refused bytes
    // cannot become the start of a later fetch.
    EXPECT_THROW(client.fetch(remote, local / "checked.bin", true, kLimit,
                              [&](const ManifestEntry& arrived) {
                                  seen.push_back(arrived);
                                  throw FtpError("refused");
                              }),
                 FtpError);
    DigestBuilder whole;
    whole.add("new content");
    EXPECT_EQ(seen, std::vector<ManifestEntry>{whole.finish()});
    EXPECT_EQ(readFile(local / "checked.bin"), "old");
    EXPECT_FALSE(std::filesystem::exists(local / "checked.bin.part"));
}

TEST_F(FtpClientTest, ReportsTransferEventsInOrder)
{
    const std::string content = randomBytes(3 * 1024 * 1024 + 17);
    product.write("big.bin", content);
    std::vector<std::string> events;
    std::vector<std::int64_t> counts;
    // The four callbacks are, in order: begin, progress, end and retry. They refer to locals of
    // this test, so nothing may be transferred after it returns.
    client.setEvents({[&](std::int64_t max) { events.push_back("begin " + std::to_string(max)); },
                      [&](std::int64_t count) { counts.push_back(count); },
                      [&] { events.push_back("end"); },
                      {}});
    client.connect(ftpLogin());
    EXPECT_TRUE(events.empty());  // logging in is no transfer
    client.fetch(product.productDir() + "big.bin", local / "big.bin", false, kLimit);
    EXPECT_EQ(readFile(local / "big.bin"), content);
    // The begin event carries 0 and not the file's 3145745 bytes: this fetch does not announce a
    // total. The progress counts are running totals, hence sorted, and the last one equals the
    // size.
    EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "end"}));
    ASSERT_FALSE(counts.empty());
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(counts.back(), static_cast<std::int64_t>(content.size()));
    // Asking for a size is no transfer either and must raise neither begin nor end.
    events.clear();
    EXPECT_EQ(client.size(product.productDir() + "big.bin"), static_cast<std::int64_t>(content.size()));
    EXPECT_TRUE(events.empty());
}

TEST_F(FtpClientTest, ServerWithoutSizeGivesMinusOne)
{
    product.write("a.bin", "12345");
    client.connect(ftpLogin("-nosize"));
    // The file exists, so -1 does not prove that a file is missing; it also stands for a server
    // that cannot tell. The fetch below has to work without knowing the size.
    EXPECT_EQ(client.size(product.productDir() + "a.bin"), -1);
    client.fetch(product.productDir() + "a.bin", local / "a.bin", false, kLimit);
    EXPECT_EQ(readFile(local / "a.bin"), "12345");
}

TEST_F(FtpClientTest, DroppedConnectionFailsTheFetchAndTheNextOneReconnects)
{
    product.write("big.bin", randomBytes(200 * 1024));
    product.write("small.txt", "small");
    std::vector<Retry> retries;
    client.setEvents({{}, {}, {}, [&](const Retry& retry) { retries.push_back(retry); }});
    client.connect(ftpLogin("-cut"));
    // Unchecked bytes are never pieced together: every retry starts from the first byte.
    const std::string remote = product.productDir() + "big.bin";
    std::string failure = failureOf([&] { client.fetch(remote, local / "big.bin", false, kLimit); });
    EXPECT_FALSE(failure.empty());
    EXPECT_FALSE(std::filesystem::exists(local / "big.bin"));
    EXPECT_FALSE(std::filesystem::exists(local / "big.bin.part"));
    // Four retries follow the first transfer, which makes five transfers in all. Each retry is
    // announced with its number, 1 to 4, the total and a reason.
    ASSERT_EQ(retries.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(retries[i].attempt, i + 1);
        EXPECT_EQ(retries[i].attempts, 4);
        EXPECT_FALSE(retries[i].reason.empty());
    }
    // One starting offset for each transfer the server saw: five times 0, as nothing was resumed.
    EXPECT_EQ(retrievals(remote), std::vector<std::int64_t>(5, 0));
    // Five bytes stay below the point where this server cuts, so the same client can reconnect and
    // finish once a fetch has failed for good.
    client.fetch(product.productDir() + "small.txt", local / "small.txt", false, kLimit);
    EXPECT_EQ(readFile(local / "small.txt"), "small");
}

TEST_F(FtpClientTest, ACheckedFetchTheLineCutsIsContinuedWhereItStopped)
{
    // The server cuts every transfer after 64 KiB: four transfers bring the file.
    const std::string content = randomBytes(200 * 1024);
    product.write("big.bin", content);
    DigestBuilder digest;
    digest.add(content);
    const ManifestEntry signed_ = digest.finish();
    std::vector<ManifestEntry> seen;
    std::vector<std::int64_t> counts;
    client.setEvents({{}, [&](std::int64_t count) { counts.push_back(count); }, {}, {}});
    client.connect(ftpLogin("-cut"));
    const std::string remote = product.productDir() + "big.bin";
    // Passing a check is what makes the fetch resumable, since the digest vouches for the joined
    // pieces. The limit is exactly the file's 204800 bytes, so bytes kept from earlier transfers
    // must be counted once and no more.
    client.fetch(remote, local / "big.bin", false, signed_.size,
                 [&](const ManifestEntry& arrived) { seen.push_back(arrived); });
    EXPECT_EQ(readFile(local / "big.bin"), content);
    EXPECT_EQ(seen, std::vector<ManifestEntry>{signed_});
    // Three full pieces of 65536 bytes reach offset 196608, and the fourth transfer brings the
    // last 8192.
    EXPECT_EQ(retrievals(remote), (std::vector<std::int64_t>{0, 65536, 131072, 196608}));
    // Every connection made again after a cut is switched to UTF-8 before it fetches.
    std::set<std::string> switched;
    // The first word of a log line tells the connections apart. Those that sent the UTF-8 command
    // are collected, and each one that fetched must be among them.
    for (const std::string& line : serverCommands(" OPTS UTF8 ON"))
        switched.insert(line.substr(0, line.find(' ')));
    for (const std::string& line : serverCommands(" RETR " + remote))
        EXPECT_TRUE(switched.contains(line.substr(0, line.find(' ')))) << line;
    // The progress counts the whole file, the bytes of the earlier transfers included.
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(counts.back(), signed_.size);
    EXPECT_FALSE(std::filesystem::exists(local / "big.bin.part"));

    // Cut for good (fewer retries than transfers needed), what arrived stays for the next fetch.
    client.setRetryPolicy({1, 10});
    product.write("second.bin", content);
    const std::string second = product.productDir() + "second.bin";
    EXPECT_THROW(client.fetch(second, local / "second.bin", false, signed_.size, [](const ManifestEntry&) {}),
                 FtpError);
    // One retry allows two transfers of 64 KiB, so 128 KiB wait in the ".part" file while the
    // target does not exist yet.
    EXPECT_EQ(std::filesystem::file_size(local / "second.bin.part"), 128u * 1024u);
    EXPECT_FALSE(std::filesystem::exists(local / "second.bin"));
    client.setRetryPolicy({4, 10});
    // This fetch receives only the last 73728 bytes, yet its check must see the digest of the
    // whole file, so the bytes already on disk have to be part of the digest.
    client.fetch(second, local / "second.bin", false, signed_.size,
                 [&](const ManifestEntry& arrived) { EXPECT_EQ(arrived, signed_); });
    EXPECT_EQ(readFile(local / "second.bin"), content);
    // The offsets of both fetches together: the first made the transfers at 0 and 65536, the
    // second went on at 131072. No byte was asked for twice.
    EXPECT_EQ(retrievals(second), (std::vector<std::int64_t>{0, 65536, 131072, 196608}));
}

// A retry is for a broken line. An answer that would be the same next time (wrong password,
// missing file, failed check) has to reach the caller at once.
TEST_F(FtpClientTest, RefusalsAreNotRetriedAndAWaitEndsOnShutDown)
{
    product.write("a.bin", "content");
    std::vector<Retry> retries;
    client.setEvents({{}, {}, {}, [&](const Retry& retry) { retries.push_back(retry); }});
    FtpSettings wrong = ftpLogin();
    wrong.password = "not the password";
    EXPECT_THROW(client.connect(wrong), FtpError);
    client.connect(ftpLogin());
    EXPECT_THROW(client.fetch(product.productDir() + "missing.bin", local / "m.bin", false, kLimit),
                 FtpError);
    EXPECT_THROW(client.fetch(product.productDir() + "a.bin", local / "a.bin", false, kLimit,
                              [](const ManifestEntry&) { throw FtpError("refused"); }),
                 FtpError);
    EXPECT_TRUE(retries.empty());
    // A refusal by the check must not lead to a second download either.
    EXPECT_EQ(retrievals(product.productDir() + "a.bin").size(), 1u);

    // A long wait before a retry ends as soon as the client is shut down.
    client.setRetryPolicy({4, 3600 * 1000});
    std::thread stopper;
    client.setEvents({{}, {}, {}, [&](const Retry& retry) {
                          retries.push_back(retry);
                          // The shutdown comes from a second thread, so the callback can return
                          // and the client can enter its wait while shutDown() runs. The thread
                          // lives outside the callback because it must be joined before it is
                          // destroyed; a joinable std::thread would end the program.
                          stopper = std::thread([&] { client.shutDown(); });
                      }});
    FtpSettings closed{"127.0.0.1:1", "u", "p", false, false, ""};
    EXPECT_EQ(failureOf([&] { client.connect(closed); }), "transfer aborted");
    stopper.join();
    // A single retry was announced: the shutdown ended the whole connect, not just the current
    // wait.
    EXPECT_EQ(retries.size(), 1u);
}

TEST_F(FtpClientTest, AbortEndsTheRunningTransferAndShutDownEveryLaterOne)
{
    product.write("big.bin", randomBytes(2 * 1024 * 1024));
    product.write("small.txt", "small");
    // The abort is called from inside the progress callback, on the thread that runs the transfer,
    // so the client must allow that without locking itself up.
    client.setEvents({{}, [&](std::int64_t) { client.abort(); }, {}, {}});
    client.connect(ftpLogin("-stall"));
    EXPECT_THROW(client.fetch(product.productDir() + "big.bin", local / "big.bin", false, kLimit), FtpError);
    EXPECT_FALSE(std::filesystem::exists(local / "big.bin"));
    // Without this the old callback would abort the next fetch as well, and the test could not
    // show that abort() ends with its transfer.
    client.setEvents({});
    client.fetch(product.productDir() + "small.txt", local / "small.txt", false,
                 kLimit);  // abort was for one transfer
    // Unlike abort(), a shutdown lasts: it refuses later fetches and also plain queries such as
    // size().
    client.shutDown();
    EXPECT_THROW(client.fetch(product.productDir() + "small.txt", local / "again.txt", false, kLimit),
                 FtpError);
    EXPECT_THROW(client.size(product.productDir() + "small.txt"), FtpError);
}

TEST_F(FtpClientTest, ServerWithoutUtf8GetsAndGivesNamesInGbk)
{
    product.write("药品 目录/说明 文件.txt", "中文");
    client.connect(ftpLogin("-gbk"));
    client.changeDir(product.productDir() + "药品 目录");
    auto entries = client.list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "说明 文件.txt");
    // The two characters take 6 bytes in UTF-8. Only names are converted to GBK; the content of
    // files passes through unchanged.
    EXPECT_EQ(client.size("说明 文件.txt"), 6);
    client.fetch("说明 文件.txt", local / "a.txt", false, kLimit);
    EXPECT_EQ(readFile(local / "a.txt"), "中文");
    // The server read the name as GBK: its log shows it as it was meant.
    EXPECT_EQ(serverCommands("RETR " + product.productDir() + "药品 目录/说明 文件.txt").size(), 1u);
    // GBK has no code for this character, so the name cannot be sent. The error has to name the
    // encoding, not look like a missing file.
    std::string unheld = failureOf([&] { client.fetch("😀.txt", local / "b.txt", false, kLimit); });
    EXPECT_NE(unheld.find("GBK"), std::string::npos) << unheld;
}

TEST_F(FtpClientTest, ExplicitTlsChecksTheServersCertificate)
{
    // This must come before the port is dereferenced below, as the optional is empty without a TLS
    // server.
    if (!servers().vsftpsPort) GTEST_SKIP() << "no TLS server on this machine (vsftpd or openssl missing)";
    product.write("a.txt", "over TLS");
#ifdef _WIN32
    // Schannel matches a certificate's DNS names only, never an address, and named
    // "localhost" this session stalls under Wine until the server gives up on it.
    GTEST_SKIP() << "FTPS by name stalls under Wine; scripts/windows-deps-tests checks Schannel";
#endif
    // The server's own certificate is given as the CA file, which lets the client verify a server
    // that the system's certificates do not cover.
    FtpSettings tls{
        "127.0.0.1:" + std::to_string(*servers().vsftpsPort), "", "", true, true, servers().vsftpsCert};
    client.connect(tls);
    client.changeDir(product.productDir());
    ASSERT_EQ(client.list().size(), 1u);
    client.fetch("a.txt", local / "a.txt", false, kLimit);
    EXPECT_EQ(readFile(local / "a.txt"), "over TLS");

    // Each copy changes one field of the settings that have just worked, so the refusal can only
    // come from that field.
    FtpSettings untrusted = tls;
    untrusted.caFile.clear();  // the system's certificates do not know this server
    EXPECT_THROW(client.connect(untrusted), FtpError);
    FtpSettings plain = tls;
    plain.tls = false;  // the server refuses logins in the clear
    EXPECT_THROW(client.connect(plain), FtpError);
}
