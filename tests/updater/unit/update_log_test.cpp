/*
 * Checks what UpdateLog writes to its file and passes to its listener, with the secrets it was
 * told about masked in both. Opening a log also deals with what is already in its place: an
 * overlong file is moved aside, and a link is not followed.
 */
#include "update_log.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <regex>

using namespace updater;

TEST(UpdateLog, WritesTimeRowWhatAndWhyWithoutSecrets)
{
    TempDir dir;
    UpdateLog log(dir.path());
    std::vector<std::string> heard;
    log.setListener([&](const std::string& line) { heard.push_back(line); });
    log.addSecret("upd-user");
    log.addSecret("s3cret");
    // Contains the secret before it. Masking the shorter one first would leave ***-longer in the
    // text, which the pattern below does not accept.
    log.addSecret("s3cret-longer");
    log.addSecret("");
    log.failure("bin/a.dll", "fetch failed",
                "530 Login incorrect for upd-user\r\n(password s3cret-longer, s3cret)");
    log.note("", "an interrupted pass left nothing to undo");

    std::string text = readFile(dir / kLogFile);
    EXPECT_EQ(text.find("upd-user"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    std::regex line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[bin/a\.dll\] fetch failed: 530 Login incorrect for \*\*\* )"
        R"(\(password \*\*\*, \*\*\*\)\n)"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d an interrupted pass left nothing to undo\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0] + "\n" + heard[1] + "\n", text);
}

TEST(UpdateLog, ALongLogIsSetAsideAtTheStartAndALinkIsNeverWrittenThrough)
{
    TempDir dir;
    // 1048577 bytes, one more than 1 MiB; the whole file moves to updater.log.old when the log is
    // opened.
    writeFile(dir / kLogFile, std::string((1 << 20) + 1, 'x'));
    UpdateLog log(dir.path());
    log.note("", "fresh");
    EXPECT_EQ(std::filesystem::file_size(dir / "updater.log.old"), (1u << 20) + 1);
    EXPECT_NE(readFile(dir / kLogFile).find("fresh"), std::string::npos);

    TempDir other;
    writeFile(other / "victim", "victim");
    if (!makeLink(other / "victim", other / kLogFile)) GTEST_SKIP() << kNoLinks;
    UpdateLog linked(other.path());
    linked.note("", "never there");
    EXPECT_EQ(readFile(other / "victim"), "victim");
}
