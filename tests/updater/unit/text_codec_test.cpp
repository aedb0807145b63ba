/*
 * Checks the conversion between GBK and UTF-8 in both directions, including input that has no
 * counterpart.
 */
#include "text_codec.h"

#include <gtest/gtest.h>

using namespace updater;

TEST(TextCodec, ConvertsBetweenGbkAndUtf8)
{
    EXPECT_EQ(gbkToUtf8("\xC4\xD0 abc"), "男 abc");
    EXPECT_EQ(utf8ToGbk("男 abc"), "\xC4\xD0 abc");
    EXPECT_EQ(utf8ToGbk("无脚本"), "\xCE\xDE\xBD\xC5\xB1\xBE");
    EXPECT_EQ(gbkToUtf8(""), "");
}

// Bad input never fails the call: towards UTF-8 it becomes U+FFFD, towards GBK a question mark,
// and the text around it survives.
TEST(TextCodec, ReplacesWhatCannotBeConverted)
{
    EXPECT_EQ(gbkToUtf8("a\xFF"
                        "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(gbkToUtf8("a\xC4"), "a\xEF\xBF\xBD");  // cut in the middle of a character
    EXPECT_EQ(utf8ToGbk("a\xF0\x9F\x98\x80"
                        "b"),
              "a?b");  // no GBK form
    EXPECT_EQ(utf8ToGbk("a\xE7"
                        "b"),
              "a?b");  // broken UTF-8
}
