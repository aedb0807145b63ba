/*
 * Checks how single settings are scrambled and where their key comes from. A value is stored as
 * hex pairs, each byte XORed with the key byte at its position, and the eight key bytes repeat
 * over longer values. Decoding never reports bad input in these cases: it leaves out what it
 * cannot read. The loading test changes the environment of the whole process, so KeyVariable
 * confines each change to one block.
 */
#include "scramble.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace updater;

namespace {

const SettingsKey kKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Sets or clears UPDATER_SETTINGS_KEY for one test.
class KeyVariable {
public:
    // A null pointer removes the variable, which is a different state from setting it to some
    // text.
    explicit KeyVariable(const char* value)
    {
        if (value != nullptr)
            setEnvironment(kSettingsKeyVariable, value);
        else
            unsetEnvironment(kSettingsKeyVariable);
    }
    // Runs even when a failed assertion leaves the block early, so that no key reaches the tests
    // that follow.
    ~KeyVariable() { unsetEnvironment(kSettingsKeyVariable); }
};

}  // namespace

TEST(DecodeSetting, FollowsTheHexAndKeyRules)
{
    const struct {
        const char* text;
        std::string plain;
    } cases[] = {
        {"", ""},
        {"70", "a"},           // 0x70 ^ 0x11
        {"7040", "ab"},        // second byte uses the second key byte
        {"70405", "ab"},       // an odd last character is ignored
        {"G140", "b"},         // a bad pair adds nothing but uses up its key byte
        {"70 G40", "as"},      // " G" is bad; "40" then meets key byte 3: 0x73
        {"7040d2", "ab\xE1"},  // lower-case digits decode too
    };
    for (const auto& c : cases) EXPECT_EQ(decodeSetting(c.text, kKey), c.plain) << c.text;
}

TEST(DecodeSetting, WithoutAKeyEveryValueIsEmpty)
{
    EXPECT_EQ(decodeSetting("7040", std::nullopt), "");
}

TEST(DecodeSetting, EncodeIsItsInverseOverMoreThanOneKeyLength)
{
    // 35 bytes run through the eight-byte key four times and three bytes into a fifth, so a key
    // that did not repeat would show. They become 70 hex digits.
    std::string plain = "a longer password \xC4\xD0 with GBK bytes";
    std::string scrambled = encodeSetting(plain, kKey);
    EXPECT_EQ(scrambled.size(), plain.size() * 2);
    EXPECT_EQ(scrambled.substr(0, 4), "7002");  // 'a' ^ 0x11, ' ' ^ 0x22
    EXPECT_EQ(decodeSetting(scrambled, kKey), plain);
}

TEST(SettingsKey, ParsesSixteenHexDigits)
{
    EXPECT_EQ(parseSettingsKey("1122334455667788"), kKey);
    EXPECT_EQ(parseSettingsKey("  1122334455667788\r\n"), kKey);
    // Fifteen digits, then seventeen, then two that are not hex: a key is taken whole or refused,
    // unlike a setting, where bad pairs are skipped.
    EXPECT_EQ(parseSettingsKey("112233445566778"), std::nullopt);
    EXPECT_EQ(parseSettingsKey("11223344556677889"), std::nullopt);
    EXPECT_EQ(parseSettingsKey("11223344556677GG"), std::nullopt);
    EXPECT_EQ(parseSettingsKey(""), std::nullopt);
    EXPECT_EQ(formatSettingsKey(kKey), "1122334455667788");
}

TEST(SettingsKey, ComesFromTheEnvironmentBeforeTheKeyFile)
{
    TempDir dir;
    {
        KeyVariable none(nullptr);
        EXPECT_EQ(loadSettingsKey(dir.path()), std::nullopt);
        // The key file is found under this mixed-case name, and the line end after the digits does
        // no harm.
        writeFile(dir / "Settings.KEY", "1122334455667788\n");
        EXPECT_EQ(loadSettingsKey(dir.path()), kKey);
    }
    {
        // The key file from the block above is still there with another key, so getting this one
        // proves that the variable goes first.
        KeyVariable fromEnv("8877665544332211");
        SettingsKey reversed = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
        EXPECT_EQ(loadSettingsKey(dir.path()), reversed);
    }
    {
        KeyVariable empty("");
        EXPECT_EQ(loadSettingsKey(dir.path()), kKey);
    }
}
