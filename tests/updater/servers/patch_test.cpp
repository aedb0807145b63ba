// A pass that finds a signed patch from the installed copy takes it instead of the
// whole file, and falls back to the whole file whenever the patch does not hold.
#include "download_pass.h"

#include "patches.h"
#include "release_patches.h"
#include "server_env.h"
#include "signed_release.h"

#include <gtest/gtest.h>

using namespace updater;

namespace {

struct RowsView : PassView {
    std::vector<RowStatus> statuses;
    bool rowTicked(std::size_t) override { return true; }
    void rowStatus(std::size_t row, RowStatus status) override
    {
        statuses.resize(std::max(statuses.size(), row + 1), RowStatus::NotFetched);
        statuses[row] = status;
    }
    void expectedSize(std::int64_t) override {}
    void scriptLog(const std::string&) override {}
    void rowPassed() override {}
};

ManifestEntry described(std::string_view bytes)
{
    DigestBuilder digest;
    digest.add(bytes);
    return digest.finish();
}

const char* const kServerVersions = "[lkdatacont]\r\nclient_version=3\r\ndatabase_version=9\r\n";

// Release 3 on the server holds bin/a.dll in a new build; the installation has
// the build before it, which an earlier release folder of the publisher holds too.
class PatchPass : public ::testing::Test {
protected:
    void SetUp() override
    {
        product.write("version.ini", kServerVersions);
        product.write("bin/a.dll", newBuild);
        writeFile(earlier / "bin/a.dll", oldBuild);
        writeFile(install / "a.dll", oldBuild);
        writeFile(install / "version.ini", kServerVersions);
        for (const char* folder : {"Update/nowlog", "Update/log"})
            std::filesystem::create_directories(install / folder);
        Datainit values = install.datainitFor(product, unreachableDatabase());
        values.clientVersion = 2;
        install.writeDatainit(values);
    }

    // The publisher's patches from the earlier release; the one for the installed copy.
    std::string publishPatches()
    {
        EXPECT_EQ(makeReleasePatches(product.local(), {earlier.path()}).size(), 1u);
        product.sign();
        return patchPath("bin/a.dll", described(oldBuild).sha256, described(newBuild).sha256);
    }

    PassOutcome run()
    {
        Settings settings(install.dir(), Installation::key());
        ftp.connect(ftpLogin());
        CheckResult c;
        c.installedClient = 2;
        c.server = readVersionFile(product.local("version.ini"));
        c.productDir = product.productDir();
        c.rows = {{"bin/a.dll", "BIN", "", ""}};
        c.release = fetchSignedRelease(ftp, c.productDir, settings.publisherKey(), c.server);
        return DownloadPass(settings, ftp, db, log).run({c, "10.0.0.7"}, view);
    }

    std::size_t retrs(const std::string& path) const
    {
        return serverCommands("RETR " + product.productDir() + path).size();
    }
    std::string logText() const { return readFile(install / kLogFile); }

    // The pass staged the new build and nothing else: no patch, no folder of patches.
    void expectOnlyTheNewBuildStaged(const PassOutcome& pass)
    {
        EXPECT_EQ(view.statuses, std::vector<RowStatus>{RowStatus::Done}) << logText();
        ASSERT_EQ(pass.plan.files.size(), 1u);
        EXPECT_EQ(pass.plan.files[0].target, "a.dll");
        EXPECT_EQ(readFile(install / "Update/a.dll"), newBuild);
        std::vector<std::string> staged;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(install / "Update"))
            staged.push_back(std::filesystem::relative(entry.path(), install / "Update").generic_string());
        std::sort(staged.begin(), staged.end());
        EXPECT_EQ(staged, (std::vector<std::string>{"a.dll", "log", "nowlog"}));
        EXPECT_EQ(pass.plan.folders, (std::vector<std::string>{"log", "nowlog"}));
    }

    const std::string oldBuild = noiseBytes(300000, 1);
    const std::string newBuild = withFewChanges(oldBuild, 2);
    RemoteProduct product;
    TempDir earlier;
    Installation install;
    FtpClient ftp;
    Database db;
    UpdateLog log{install.dir()};
    RowsView view;
};

}  // namespace

TEST_F(PatchPass, APatchFromTheInstalledCopyIsFetchedAppliedAndVerifiedInsteadOfTheWholeFile)
{
    const std::string patch = publishPatches();
    PassOutcome pass = run();
    expectOnlyTheNewBuildStaged(pass);
    EXPECT_EQ(retrs(patch), 1u);
    EXPECT_EQ(retrs("bin/a.dll"), 0u);
    EXPECT_NE(logText().find("made from the installed copy and a signed patch"), std::string::npos)
        << logText();
}

// Each way a patch can fail to make the signed file, and what the log says of it.
struct Fault {
    const char* name;
    bool patchFetched;
    const char* logged;
    friend void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }
};

class PatchFallback : public PatchPass, public ::testing::WithParamInterface<Fault> {
protected:
    // Spoils the published release as the fault has it.
    void spoil(const std::string& patch)
    {
        const std::string fault = GetParam().name;
        if (fault == "Corrupted") {
            std::string bytes = readFile(product.local(patch));
            bytes[bytes.size() / 2] ^= 0x55;
            product.write(patch, bytes);
        } else if (fault == "WrongBase") {
            writeFile(install / "a.dll", withFewChanges(oldBuild, 5));
        } else if (fault == "WrongResult") {
            // Signed, but made from another base than its name says.
            product.write(patch, makePatch(withFewChanges(oldBuild, 7), newBuild));
            product.sign();
        } else if (fault == "Missing") {
            std::filesystem::remove(product.local(patch));
        }
    }
};

TEST_P(PatchFallback, TheWholeFileIsFetchedInstead)
{
    const std::string patch = publishPatches();
    spoil(patch);
    PassOutcome pass = run();
    expectOnlyTheNewBuildStaged(pass);
    EXPECT_EQ(retrs(patch), GetParam().patchFetched ? 1u : 0u);
    EXPECT_EQ(retrs("bin/a.dll"), 1u);
    EXPECT_NE(logText().find(GetParam().logged), std::string::npos) << logText();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PatchFallback,
    ::testing::Values(Fault{"Corrupted", true, "fetched whole: the file differs from the signed release"},
                      Fault{"WrongBase", false, "no patch of the release starts from the installed copy"},
                      Fault{"WrongResult", true, "the patch from the installed copy failed: fetched whole"},
                      Fault{"Missing", true, "the patch from the installed copy failed: fetched whole"}),
    [](const auto& info) { return std::string(info.param.name); });
