/*
 * Checks the two ways of reading a number, parseInteger, which refuses text that is not wholly a
 * number, and versionNumber, which takes what it can from the start, and the version numbers drawn
 * from file names.
 */
#include "version_number.h"

#include <gtest/gtest.h>

using namespace updater;

TEST(VersionNumber, ReadsIntegersAndTheLeadingDigitsOfOtherText)
{
    // The lenient reading stops before the digit that would overflow: 2147483648 gives 214748364.
    // Leading blanks are allowed, trailing ones make the strict reading fail.
    const struct {
        const char* text;
        std::optional<int> strict;
        int lenient;
    } cases[] = {
        {"12", 12, 12},
        {"  12", 12, 12},
        {"+7", 7, 7},
        {"-3", -3, -3},
        {"$1A", 26, 26},
        {"0x1a", 26, 26},
        {"-0x10", -16, -16},
        {"2147483647", 2147483647, 2147483647},
        {"-2147483648", -2147483647 - 1, -2147483647 - 1},
        {"2147483648", std::nullopt, 214748364},
        {"12abc", std::nullopt, 12},
        {"12 ", std::nullopt, 12},
        {"7.5", std::nullopt, 7},
        {"$1G", std::nullopt, 1},
        {"abc", std::nullopt, 0},
        {"--", std::nullopt, 0},
        {"-", std::nullopt, 0},
        {"$", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseInteger(c.text), c.strict) << c.text;
        EXPECT_EQ(versionNumber(c.text), c.lenient) << c.text;
    }
}

// A name with no digits left once the folder and the extension are gone gives 0, not an error.
TEST(VersionNumber, ListFilesAndScriptsCutTheirFixedParts)
{
    EXPECT_EQ(listFileVersion("12.ini"), 12);
    EXPECT_EQ(listFileVersion("7a.ini"), 7);
    EXPECT_EQ(listFileVersion("abc.ini"), 0);
    EXPECT_EQ(listFileVersion(".ini"), 0);
    EXPECT_EQ(listFileVersion("9"), 0);
    EXPECT_EQ(scriptVersion("scripts/12.sql"), 12);
    EXPECT_EQ(scriptVersion("Scripts/0x20.SQL"), 32);
    EXPECT_EQ(scriptVersion("scripts/.sql"), 0);
    EXPECT_EQ(scriptVersion("bin/1.sql"), 0);
}
