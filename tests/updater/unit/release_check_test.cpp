/*
 * Runs checkReleaseLists over small release folders built on disk and compares the complete list
 * of messages. Each test publishes files first, then writes list files into the log folder whose
 * rows name those files, and an empty result means that the release keeps the rules. Because whole
 * vectors are compared, an extra message, a missing one or another order fails the test too.
 */
#include "release_check.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace updater;

namespace {

// A release folder: the files published, then the list files.
class ReleaseCheck : public ::testing::Test {
protected:
    void publish(const std::string& name)
    {
        std::filesystem::create_directories((dir_ / name).parent_path());
        writeFile(dir_ / name, "x");
    }
    void list(const std::string& fileName, const std::string& text)
    {
        std::filesystem::create_directories(dir_ / "log");
        writeFile(dir_ / "log" / fileName, text);
    }
    std::vector<std::string> check() const { return checkReleaseLists(dir_.path()); }

    TempDir dir_;
};

}  // namespace

TEST_F(ReleaseCheck, AReleaseThatKeepsTheRulesPasses)
{
    publish("bin/a.dll");
    publish("bin/doc/\xe8\xaf\xb4\xe6\x98\x8e.txt");  // 说明.txt, listed in GBK
    publish("scripts/2.sql");
    // The type is written both BIN and bin, and neither spelling may bring a message.
    list("2.ini",
         "[a]\r\nName=bin/a.dll\r\ntype=BIN\r\nSize=1\r\n"
         "[b]\r\nName=bin/doc/\xcb\xb5\xc3\xf7.txt\r\ntype=bin\r\n"
         "[c]\r\nName=scripts/2.sql\r\ntype=SCRIPTS\r\n");
    // A later version lists a file again: the updater takes the first list file's row.
    list("10.ini", "[a]\r\nName=bin/a.dll\r\ntype=BIN\r\n");
    EXPECT_EQ(check(), std::vector<std::string>{});
}

TEST_F(ReleaseCheck, EveryBrokenRuleIsNamed)
{
    publish("bin/a.dll");
    publish("bin/b.dll");
    // The [first] row is in order and is there for later rows to clash with. [FIRST] names a
    // published file, so its one message comes from the section name, which is compared without
    // regard to case.
    list("2.ini",
         "[noprefix]\r\nName=b.dll\r\ntype=BIN\r\n"
         "[missing]\r\nName=bin/gone.dll\r\ntype=BIN\r\n"
         "[first]\r\nName=bin/a.dll\r\ntype=BIN\r\n"
         "[again]\r\nName=bin/a.dll\r\ntype=BIN\r\n"
         "[FIRST]\r\nName=bin/b.dll\r\n"
         "[nameless]\r\ntype=BIN\r\n"
         "[outside]\r\nName=../a.dll\r\n");
    // This row earns two messages. Names are compared across list files, but only a difference in
    // case is reported: the test above repeats bin/a.dll exactly in a later list and passes.
    list("3.ini", "[case]\r\nName=bin/A.dll\r\ntype=BIN\r\n");
    // The row itself names a published file with the right prefix; only the name of the list file
    // is wrong.
    list("notes.txt", "[b]\r\nName=bin/b.dll\r\ntype=BIN\r\n");
    EXPECT_EQ(check(),
              (std::vector<std::string>{
                  "log/2.ini [noprefix]: b.dll is of type BIN but does not start with bin/",
                  "log/2.ini [missing]: bin/gone.dll is listed but the release has no such file",
                  "log/2.ini [again]: bin/a.dll is listed twice (first in log/2.ini [first])",
                  "log/2.ini [FIRST]: the section is there already; the updater reads only the first",
                  "log/2.ini [nameless]: no Name",
                  "log/2.ini [outside]: ../a.dll leaves the product folder",
                  "log/3.ini [case]: bin/A.dll is listed but the release has no such file",
                  "log/3.ini [case]: bin/A.dll differs only in case from bin/a.dll (log/2.ini [first]): "
                  "on Windows both are one file",
                  "log/notes.txt: the name is no version number and extension (2.ini): no updater "
                  "fetches it",
              }));
}

// Only list() creates the log folder, so here it does not exist at all, and the check must take
// that as no lists instead of failing.
TEST_F(ReleaseCheck, AReleaseWithoutListFilesHasNothingToBreak)
{
    publish("bin/a.dll");
    EXPECT_EQ(check(), std::vector<std::string>{});
}
