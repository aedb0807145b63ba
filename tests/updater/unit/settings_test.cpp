/*
 * Checks how Settings reads and writes datainit.inf in the program folder. Values are looked up in
 * the file at each call, so a test may rewrite the file and ask the same object again. The caller
 * passes the mode to database() and ftp(): in scrambled mode the connection values go through the
 * settings key, in plain mode they are returned as stored. Writes change single keys and must keep
 * the rest of the file, even when the disk is full.
 */
#include "settings.h"

#include "ini_file.h"
#include "temp_dir.h"
#include "faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <system_error>

using namespace updater;

namespace {

const SettingsKey kKey = {0x5A, 0x13, 0xC4, 0x7E, 0x01, 0x99, 0x3B, 0xE2};

struct SettingsTest : ::testing::Test {
    TempDir dir;
    // Declared after dir because it is built from dir.path(); members are initialized in the order
    // of their declaration.
    Settings settings{dir.path(), kKey};

    void write(const std::string& text) { writeFile(dir / "datainit.inf", text); }
};

}  // namespace

// The defaults go through decoding like stored values. Neither dudur nor root holds a good hex
// pair (du, du and an odd r; ro, ot), so nothing is left of them. The port is not decoded and
// keeps its default.
TEST_F(SettingsTest, WithoutAFileScrambledDefaultsDecodeToNothing)
{
    EXPECT_TRUE(settings.scrambled());
    DatabaseSettings db = settings.database(settings.scrambled());
    EXPECT_EQ(db.database, "");
    EXPECT_EQ(db.server, "");
    EXPECT_EQ(db.user, "");
    EXPECT_EQ(db.password, "");
    EXPECT_EQ(db.port, 3306);
    EXPECT_EQ(settings.updateHost(), kDefaultUpdateHost);
    EXPECT_EQ(settings.productDir(), "/vuva_autoupdate/rozadav/");
    EXPECT_EQ(settings.versions(), (VersionPair{1, 1}));
    EXPECT_EQ(settings.mainProgram(), "");
    FtpSettings ftp = settings.ftp(true);
    EXPECT_EQ(ftp.user, "");
    EXPECT_FALSE(ftp.passive);
    EXPECT_EQ(ftp.caFile, "");
}

TEST_F(SettingsTest, PlainModeUsesTheDefaultsAsTheyAre)
{
    // A port that is no number falls back to 3306 and does not fail the call.
    write("[lkdatacont]\r\ndatapw=0\r\nport=abc\r\n");
    EXPECT_FALSE(settings.scrambled());
    DatabaseSettings db = settings.database(false);
    EXPECT_EQ(db.database, "dudur");
    EXPECT_EQ(db.server, "");
    EXPECT_EQ(db.user, "root");
    EXPECT_EQ(db.password, "");
    EXPECT_EQ(db.port, 3306);
}

TEST_F(SettingsTest, PlainModeUsesStoredValuesAsStored)
{
    // Section and key names match in any case. The password 7040 would be valid scrambled text, so
    // getting it back unchanged shows that plain mode decodes nothing.
    write(
        "[LKDATACONT]\r\nDATAPW=yes\r\ndatabase=shop\r\nserver=db.local\r\nuser=clerk\r\npw=7040\r\nport="
        "3307\r\n"
        "ftpuser=upd\r\nftppw=secret\r\nftppassive=1\r\nftptls=1\r\nupdate=ftp.local:2121\r\nftpcafile=ca."
        "pem\r\n");
    EXPECT_FALSE(settings.scrambled());  // anything but "1" is plain mode
    DatabaseSettings db = settings.database(false);
    EXPECT_EQ(db.database, "shop");
    EXPECT_EQ(db.server, "db.local");
    EXPECT_EQ(db.user, "clerk");
    EXPECT_EQ(db.password, "7040");
    EXPECT_EQ(db.port, 3307);
    FtpSettings ftp = settings.ftp(false);
    EXPECT_EQ(ftp.host, "ftp.local:2121");
    EXPECT_EQ(ftp.user, "upd");
    EXPECT_EQ(ftp.password, "secret");
    EXPECT_TRUE(ftp.passive);
    EXPECT_TRUE(ftp.tls);
    // A relative name is taken from the program folder, not from the current directory; the
    // absolute paths below stay as they are.
    EXPECT_EQ(ftp.caFile, (dir / "ca.pem").string());
#ifdef _WIN32
    write("[lkdatacont]\r\nftpcafile=D:\\certs\\private-ca.pem\r\n");
    EXPECT_EQ(settings.ftp(false).caFile, "D:\\certs\\private-ca.pem");
#else
    write("[lkdatacont]\r\nftpcafile=/etc/ssl/private-ca.pem\r\n");
    EXPECT_EQ(settings.ftp(false).caFile, "/etc/ssl/private-ca.pem");
#endif
}

TEST_F(SettingsTest, ScrambledModeDecodesConnectionValuesButNotThePort)
{
    // The port alone is written as plain digits, since it is read the same way in both modes.
    write("[lkdatacont]\r\ndatapw=1\r\ndatabase=" + encodeSetting("shop", kKey) +
          "\r\nserver=" + encodeSetting("127.0.0.1", kKey) + "\r\nuser=" + encodeSetting("clerk", kKey) +
          "\r\npw=" + encodeSetting("p@ss word!", kKey) + "\r\nport=3307\r\nftpuser=" +
          encodeSetting("upd", kKey) + "\r\nftppw=" + encodeSetting("ftp secret", kKey) + "\r\n");
    DatabaseSettings db = settings.database(true);
    EXPECT_EQ(db.database, "shop");
    EXPECT_EQ(db.server, "127.0.0.1");
    EXPECT_EQ(db.user, "clerk");
    EXPECT_EQ(db.password, "p@ss word!");
    EXPECT_EQ(db.port, 3307);
    EXPECT_EQ(settings.ftp(true).user, "upd");
    EXPECT_EQ(settings.ftp(true).password, "ftp secret");

    // Without a key the stored values are still there but come back empty, with no exception to
    // tell the caller.
    Settings withoutKey(dir.path(), std::nullopt);
    EXPECT_EQ(withoutKey.database(true).database, "");
    EXPECT_EQ(withoutKey.database(true).password, "");
    EXPECT_EQ(withoutKey.ftp(true).password, "");
}

TEST_F(SettingsTest, ClosingCreatesTheFileWithHostAndMode)
{
    settings.writeOnClose("ftp.example.com", true);
    EXPECT_EQ(readFile(dir / "datainit.inf"), "[lkdatacont]\r\nupdate=ftp.example.com\r\ndatapw=1\r\n");
}

TEST_F(SettingsTest, ClosingWritesIntoTheExistingFileWhateverItsNameCase)
{
    // The file name, the section and the keys are in a different case from the one the updater
    // writes. The values must change in place, keeping the order and spelling of the keys and the
    // other section.
    writeFile(dir / "Datainit.INF",
              "[System_usestring]\r\nSys_name=Main.exe\r\n[LkDataCont]\r\nDataPW=yes\r\nupdate=a\r\n");
    settings.writeOnClose("b", false);
    std::vector<std::string> names;
    // On a file system that tells case apart, a write to datainit.inf would make a second file
    // beside this one; the listing would show it.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Datainit.INF"});
    EXPECT_EQ(readFile(dir / "Datainit.INF"),
              "[System_usestring]\r\nSys_name=Main.exe\r\n[LkDataCont]\r\nDataPW=0\r\nupdate=b\r\n");
    EXPECT_EQ(settings.mainProgram(), "Main.exe");
}

TEST_F(SettingsTest, VersionsAreReadAndWritten)
{
    // The x is no number and gives the default 1, not the 0 that versionNumber makes of such text.
    // Writing the client version leaves it alone, so the pair becomes 9 and 1 before the database
    // version is written.
    write("[lkdatacont]\r\nclient_version=5\r\ndatabase_version=x\r\nproductdir=/p/\r\n");
    EXPECT_EQ(settings.versions(), (VersionPair{5, 1}));
    EXPECT_EQ(settings.productDir(), "/p/");
    settings.writeClientVersion(9);
    EXPECT_EQ(settings.versions(), (VersionPair{9, 1}));
    settings.writeDatabaseVersion(12);
    EXPECT_EQ(settings.versions(), (VersionPair{9, 12}));
    EXPECT_EQ(IniFile::load(dir / "datainit.inf").value("lkdatacont", "productdir"), "/p/");

    // $10 is hexadecimal, hence 16. The missing database version counts as 1, and so do both
    // numbers when the file does not exist.
    writeFile(dir / "Version.INI", "[LKDATACONT]\r\nclient_version=$10\r\n");
    EXPECT_EQ(readVersionFile(dir / "Version.INI"), (VersionPair{16, 1}));
    EXPECT_EQ(readVersionFile(dir / "none.ini"), (VersionPair{1, 1}));
}

TEST(SettingsFile, AFailedWriteLeavesTheFileAsItWasAndNothingBesideIt)
{
    if (!Tmpfs::available()) GTEST_SKIP() << kFaultsNeedRoot;
    TempDir dir;
    // Declared after dir, so it is destroyed before the folder it stands on is removed.
    Tmpfs disk(dir.path(), 64 * 1024);
    const std::string before = "[lkdatacont]\r\nupdate=host\r\nclient_version=2\r\ndatabase_version=6\r\n";
    writeFile(dir / "datainit.inf", before);
    // Takes up the room that is left, so it must come after the settings file is written and
    // before the writes that are to fail.
    disk.fill("filler");
    Settings settings(dir.path(), std::nullopt);
    EXPECT_THROW(settings.writeClientVersion(3), std::system_error);
    EXPECT_THROW(settings.writeOnClose("other", true), std::system_error);
    EXPECT_EQ(readFile(dir / "datainit.inf"), before);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // A failed write may not leave a half-written temporary file behind either.
    EXPECT_EQ(names, (std::vector<std::string>{"datainit.inf", "filler"}));

    // With room again the same object can write, and the database version 6 is still there from
    // before the failures.
    std::filesystem::remove(dir / "filler");
    settings.writeClientVersion(3);
    EXPECT_EQ(settings.versions(), (VersionPair{3, 6}));
}
