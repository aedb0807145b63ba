/*
 * Checks the journal as text and as a file. serialize writes a header, one record per line and an
 * end line with a digest of all before it; parse gives back an equal Journal or nullopt, never a
 * part of one. JournalFile keeps that text in a folder, where no file stands for an empty journal.
 * The tests build journals by hand, pass them through both directions and then damage the text.
 */
#include "journal.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace updater;

TEST(Journal, RoundTripsEveryRecordAndRejectsAnythingElse)
{
    const std::string sha(64, 'a');
    // parseEntry reads a hex digest and a size, the same two fields a backup line carries.
    const ManifestEntry backup{*parseEntry(std::string(64, 'b') + " 12")};
    Journal j;
    j.pass = VersionPair{3, 9};
    // The blank and the non-ASCII letters must survive, although blanks also separate the fields
    // of a line.
    j.scripts = {{8, sha, "scripts/8.sql"}, {9, sha, "scripts/药 9.sql"}};
    // Three kinds of file: one that existed and has a backup, one that existed without a backup,
    // and a new one.
    j.install =
        InstallRecord{3,
                      {"data", "data/sub"},
                      {{true, "a.dll", backup}, {true, "b.dll", {}}, {false, "data/sub/new file.txt", {}}},
                      true};
    EXPECT_EQ(Journal::parse(j.serialize()), j);
    // The same journal with no client version and the install not finished, so both states of each
    // field make the round trip.
    j.install->clientVersion.reset();
    j.install->installed = false;
    EXPECT_EQ(Journal::parse(j.serialize()), j);

    // The records' own forms, each closed by a valid end line.
    auto closed = [](const std::string& records) {
        // The digest covers the header and the records with their line breaks. With a correct end
        // line, a refusal can only come from the records themselves.
        std::string text = "LUMORA-UPDATE-JOURNAL 2\n" + records;
        DigestBuilder digest;
        digest.add(text);
        Digest d = digest.finish().sha256;
        return text + "end " + toHex(d.data(), d.size()) + "\n";
    };
    // Shows that the helper makes text parse accepts; without this, the refusals below could all
    // come from a bad end line.
    ASSERT_TRUE(Journal::parse(closed("pass 3 9\n")));
    // The first cases have missing fields, a version that is no number, a digest that is too
    // short, a file flag other than 0 or 1, and file or installed lines with no install before
    // them.
    for (const std::string& records : std::vector<std::string>{
             std::string("pass 3\n"), std::string("pass 3 x\n"), "script 8 abc scripts/8.sql\n",
             "script 8 " + sha + "\n", std::string("file 1 a.dll\n"),
             std::string("install -\nfile 2 a.dll\n"), std::string("install -\nfile 1\n"),
             std::string("installed\n"), std::string("other\n"),
             // A backup belongs to the file on the line before, one that existed, once.
             "install -\nbackup " + sha + " 5\n", "install -\nfile 0 n.txt\nbackup " + sha + " 5\n",
             "install -\nfile 1 a.dll\nbackup " + sha + " 5\nbackup " + sha + " 5\n",
             "install -\nfile 1 a.dll\nbackup " + sha + " -5\n", "install -\nfile 1 a.dll\nbackup abc 5\n"})
        EXPECT_EQ(Journal::parse(closed(records)), std::nullopt) << records;
    EXPECT_EQ(Journal::parse(""), std::nullopt);
    EXPECT_EQ(Journal::parse("LUMORA-UPDATE-JOURNAL 3\n"), std::nullopt);
}

TEST(Journal, ATornOrChangedJournalIsNoJournal)
{
    Journal j;
    j.pass = VersionPair{3, 9};
    j.install = InstallRecord{3, {"data"}, {{false, "data/new.txt", {}}, {true, "a.dll", {}}}, false};
    const std::string whole = j.serialize();
    ASSERT_EQ(Journal::parse(whole), j);
    // Cut at every length: at a line's end it would read as a shorter journal but for its end line.
    for (size_t length = 0; length < whole.size(); ++length)
        EXPECT_EQ(Journal::parse(whole.substr(0, length)), std::nullopt) << length;
    std::string changed = whole;
    // The record stays well formed and equally long, b.dll for a.dll, so only the digest can show
    // the change.
    changed[changed.find("a.dll")] = 'b';
    EXPECT_EQ(Journal::parse(changed), std::nullopt);
    // The added record would be valid before the end line, but nothing may follow that line.
    EXPECT_EQ(Journal::parse(whole + "installed\n"), std::nullopt);
}

TEST(Journal, AJournalOfTheFirstFormStillReadsWithoutBackups)
{
    Journal j = *Journal::parse(
        "LUMORA-UPDATE-JOURNAL 1\npass 3 9\ninstall 3\nfolder data\n"
        "file 1 a.dll\nfile 0 data/n.txt\n");
    // With no installed line the install reads as unfinished, and each file has an empty backup.
    EXPECT_EQ(j.install,
              (InstallRecord{3, {"data"}, {{true, "a.dll", {}}, {false, "data/n.txt", {}}}, false}));
    // It had neither backup nor end lines.
    EXPECT_EQ(Journal::parse("LUMORA-UPDATE-JOURNAL 1\ninstall 3\nfile 1 a.dll\nbackup " +
                             std::string(64, 'a') + " 5\n"),
              std::nullopt);
}

TEST(Journal, ForgetsTheScriptsTheDatabaseVersionCovers)
{
    Journal j;
    j.scripts = {{7, std::string(64, '7'), "scripts/7.sql"}, {9, std::string(64, '9'), "scripts/9.sql"}};
    // A script counts as done only if both its path and its digest match.
    EXPECT_TRUE(j.scriptDone("scripts/9.sql", std::string(64, '9')));
    EXPECT_FALSE(j.scriptDone("scripts/9.sql", std::string(64, '8')));  // another script under the same name
    // 8 lies between the two recorded versions, so the script of 7 is dropped and that of 9 stays.
    j.forgetScriptsUpTo(8);
    EXPECT_FALSE(j.scriptDone("scripts/7.sql", std::string(64, '7')));
    EXPECT_TRUE(j.scriptDone("scripts/9.sql", std::string(64, '9')));
}

TEST(JournalFile, AnEmptyJournalLeavesNoFile)
{
    TempDir dir;
    JournalFile file(dir.path());
    // Nothing has been written yet, and a missing file reads as an empty journal.
    EXPECT_TRUE(file.read().empty());
    Journal j;
    j.pass = VersionPair{2, 5};
    file.write(j);
    EXPECT_EQ(file.read(), j);
    file.write(Journal{});
    EXPECT_FALSE(std::filesystem::exists(dir / kJournalFile));
    // Damaged text must throw: read as empty, it would hide that an update was under way.
    writeFile(dir / kJournalFile, "not a journal");
    EXPECT_THROW(file.read(), std::runtime_error);
}
