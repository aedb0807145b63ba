#include "journal.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace updater;

TEST(Journal, RoundTripsEveryRecordAndRejectsAnythingElse)
{
    const std::string sha(64, 'a');
    Journal j;
    j.pass = VersionPair{3, 9};
    j.scripts = {{8, sha, "scripts/8.sql"}, {9, sha, "scripts/药 9.sql"}};
    j.install =
        InstallRecord{3, {"data", "data/sub"}, {{true, "a.dll"}, {false, "data/sub/new file.txt"}}, true};
    EXPECT_EQ(Journal::parse(j.serialize()), j);
    j.install->clientVersion.reset();
    j.install->installed = false;
    EXPECT_EQ(Journal::parse(j.serialize()), j);

    const std::string header = "LUMORA-UPDATE-JOURNAL 1\n";
    for (const std::string& text :
         {std::string(), std::string("LUMORA-UPDATE-JOURNAL 2\n"), header + "pass 3\n", header + "pass 3 x\n",
          header + "script 8 abc scripts/8.sql\n", header + "script 8 " + sha + "\n",
          header + "file 1 a.dll\n", header + "install -\nfile 2 a.dll\n", header + "install -\nfile 1\n",
          header + "installed\n", header + "pass 3 9", header + "other\n"})
        EXPECT_EQ(Journal::parse(text), std::nullopt) << text;
}

TEST(Journal, ForgetsTheScriptsTheDatabaseVersionCovers)
{
    Journal j;
    j.scripts = {{7, std::string(64, '7'), "scripts/7.sql"}, {9, std::string(64, '9'), "scripts/9.sql"}};
    EXPECT_TRUE(j.scriptDone("scripts/9.sql", std::string(64, '9')));
    EXPECT_FALSE(j.scriptDone("scripts/9.sql", std::string(64, '8')));  // another script under the same name
    j.forgetScriptsUpTo(8);
    EXPECT_FALSE(j.scriptDone("scripts/7.sql", std::string(64, '7')));
    EXPECT_TRUE(j.scriptDone("scripts/9.sql", std::string(64, '9')));
}

TEST(JournalFile, AnEmptyJournalLeavesNoFile)
{
    TempDir dir;
    JournalFile file(dir.path());
    EXPECT_TRUE(file.read().empty());
    Journal j;
    j.pass = VersionPair{2, 5};
    file.write(j);
    EXPECT_EQ(file.read(), j);
    file.write(Journal{});
    EXPECT_FALSE(std::filesystem::exists(dir / kJournalFile));
    writeFile(dir / kJournalFile, "not a journal");
    EXPECT_THROW(file.read(), std::runtime_error);
}
