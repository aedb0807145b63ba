/*
 * Checks reading, changing and saving INI files whose text must survive an edit. Lookups are tried
 * on awkward input: mixed case, repeated sections and keys, quoted values and odd numbers. Edits
 * are checked by comparing the whole serialized text, so a change to any untouched line shows. The
 * last test takes the same data through save and load on disk.
 */
#include "ini_file.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

using updater::IniFile;

TEST(IniFile, FindsSectionsAndKeysWithoutRegardToCase)
{
    // The first occurrence of a key wins, both within a section and across a repeated one:
    // "update" stays ftp.example.com and "datapw" stays 1. Blanks around a value are trimmed, but
    // those inside quotes are kept.
    IniFile ini = IniFile::parse(
        "; comment=ignored\r\n"
        "orphan=before any section\r\n"
        "[LkDataCont]\r\n"
        "  Update = ftp.example.com  \r\n"
        "DATAPW=1\r\n"
        "quoted=\"  spaced  \"\r\n"
        "update=second occurrence\r\n"
        "no equals sign here\r\n"
        "[lkdatacont]\r\n"
        "datapw=from the repeated section\r\n");
    EXPECT_EQ(ini.value("lkdatacont", "update"), "ftp.example.com");
    EXPECT_EQ(ini.value("LKDATACONT", "datapw"), "1");
    EXPECT_EQ(ini.value("lkdatacont", "quoted"), "  spaced  ");
    EXPECT_EQ(ini.value("lkdatacont", "orphan"), std::nullopt);
    EXPECT_EQ(ini.value("other", "update"), std::nullopt);
    EXPECT_EQ(ini.text("lkdatacont", "missing", "fallback"), "fallback");
    // A repeated header counts as a section of its own, while the lines before the first header
    // make none.
    ASSERT_EQ(ini.sections().size(), 2u);
}

TEST(IniFile, IntegerKeysFallBackWhenNotANumber)
{
    IniFile ini =
        IniFile::parse("[s]\nplain=42\nhex=$1A\ncprefix=0x10\nneg=-3\nword=abc\ntail=12abc\nempty=\n");
    EXPECT_EQ(ini.integer("s", "plain", 7), 42);
    // $1A is hexadecimal, 1 * 16 + 10 = 26. A number followed by other text, such as 12abc, is
    // refused whole rather than read as 12.
    EXPECT_EQ(ini.integer("s", "hex", 7), 26);
    EXPECT_EQ(ini.integer("s", "cprefix", 7), 16);
    EXPECT_EQ(ini.integer("s", "neg", 7), -3);
    EXPECT_EQ(ini.integer("s", "word", 7), 7);
    EXPECT_EQ(ini.integer("s", "tail", 7), 7);
    EXPECT_EQ(ini.integer("s", "empty", 7), 7);
    EXPECT_EQ(ini.integer("s", "missing", 7), 7);
}

TEST(IniFile, WritingKeepsEveryOtherLineAsItWas)
{
    const std::string original =
        "; installer notes\r\n"
        "[System_usestring]\r\n"
        "Sys_name=Main.exe\r\n"
        "\r\n"
        "[LKDATACONT]\r\n"
        "Update=old.example.com\r\n"
        "odd line without equals\r\n"
        "port=3306\r\n"
        "\r\n"
        "[tail]\r\n"
        "x=1\r\n";
    IniFile ini = IniFile::parse(original);
    // An existing key gets its new value but keeps its spelling, "Update", and its place in the
    // section.
    ini.set("lkdatacont", "update", "new.example.com");
    // A new key goes after the last line with text in its section, before the blank line that sets
    // off the next one. A key for a missing section, as below, brings a new header at the end of
    // the file.
    ini.set("lkdatacont", "datapw", "0");
    ini.set("extra", "k", "v");
    EXPECT_EQ(ini.serialize(),
              "; installer notes\r\n"
              "[System_usestring]\r\n"
              "Sys_name=Main.exe\r\n"
              "\r\n"
              "[LKDATACONT]\r\n"
              "Update=new.example.com\r\n"
              "odd line without equals\r\n"
              "port=3306\r\n"
              "datapw=0\r\n"
              "\r\n"
              "[tail]\r\n"
              "x=1\r\n"
              "[extra]\r\n"
              "k=v\r\n");
}

TEST(IniFile, KeepsLineEndingsAndByteOrderMark)
{
    // Line endings follow the parsed text; an object that began empty, as further below, writes
    // CRLF.
    IniFile unix = IniFile::parse("[a]\nk=1\n");
    unix.set("a", "k", "2");
    EXPECT_EQ(unix.serialize(), "[a]\nk=2\n");

    IniFile bom = IniFile::parse("\xEF\xBB\xBF[a]\r\nk=1\r\n");
    // The byte order mark must not become part of the first line, or the section [a] would not be
    // found.
    EXPECT_EQ(bom.value("a", "k"), "1");
    EXPECT_EQ(bom.serialize(), "\xEF\xBB\xBF[a]\r\nk=1\r\n");

    IniFile empty;
    empty.set("lkdatacont", "update", "h");
    EXPECT_EQ(empty.serialize(), "[lkdatacont]\r\nupdate=h\r\n");
}

TEST(IniFile, SavesAndLoadsWholeFiles)
{
    TempDir dir;
    EXPECT_TRUE(IniFile::load(dir / "missing.inf").sections().empty());
    // These two bytes are not valid UTF-8, so the test also shows that values pass through as raw
    // bytes.
    IniFile ini = IniFile::parse("[a]\r\nname=\xC4\xD0\r\n");
    ini.save(dir / "x.inf");
    EXPECT_EQ(readFile(dir / "x.inf"), "[a]\r\nname=\xC4\xD0\r\n");
    EXPECT_EQ(IniFile::load(dir / "x.inf").value("A", "NAME"), "\xC4\xD0");
    // Saving must leave no temporary file beside the target.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.inf.new"));
}
