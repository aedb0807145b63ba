/*
 * Checks how list files become items and how an item becomes a path. Text goes through addListFile
 * into an ItemList, which keeps the first item of a name and drops later ones, so the order of the
 * files decides which details survive. buildItemList joins this with listFiles, which puts a
 * folder's files in natural order. itemPath then splits an item's name into components or throws.
 */
#include "item_list.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace updater;

namespace {

// Keeps the list's own order, so one comparison checks order, duplicates and missing items
// together.
std::vector<std::string> names(const ItemList& list)
{
    std::vector<std::string> out;
    for (const auto& i : list.items()) out.push_back(i.name);
    return out;
}

}  // namespace

TEST(ItemList, NaturalOrderComparesDigitRunsByValue)
{
    EXPECT_TRUE(naturalLess("6.ini", "10.ini"));
    EXPECT_FALSE(naturalLess("10.ini", "6.ini"));
    // Equal digit runs leave the decision to what follows, here the dot against the letter a.
    EXPECT_TRUE(naturalLess("7.ini", "7a.ini"));
    EXPECT_TRUE(naturalLess("a.ini", "B.ini"));
    // As text 010 would come first; its value, 10, puts it after 2.
    EXPECT_TRUE(naturalLess("2.ini", "010.ini"));
    EXPECT_FALSE(naturalLess("x", "x"));
    // Names that differ only in case still need a fixed order, or the winner of a duplicate could
    // depend on how the system lists the folder.
    EXPECT_NE(naturalLess("A.ini", "a.ini"), naturalLess("a.ini", "A.ini"));
}

TEST(ItemList, TheFirstListFileToNameAnItemWins)
{
    ItemList list;
    // Item names are compared exactly, so bin/A.dll is an item of its own, while [ONE] counts as a
    // repeat of [one] and adds nothing. [three] and [four] both lack a Name and share the empty
    // one, so only [three] is kept.
    addListFile(list,
                "[one]\r\nName=bin/a.dll\r\ntype=BIN\r\nSize=10\r\nDate=2026-01-01\r\n"
                "[two]\r\nName=bin/A.dll\r\ntype=bin\r\n"
                "[ONE]\r\nName=from a repeated section name\r\n"
                "[three]\r\ntype=BIN\r\n"
                "[four]\r\nSize=1\r\n");
    // bin/a.dll is already listed, so its new type and size are dropped whole, not merged. The
    // keys name and NAME are read alike.
    addListFile(
        list,
        "[x]\r\nname=bin/a.dll\r\ntype=SCRIPTS\r\nSize=99\r\n[y]\r\nNAME=scripts/8.sql\r\ntype=SCRIPTS\r\n");
    addListFile(list, "no sections at all\r\nName=x\r\n");
    addListFile(list, "");
    EXPECT_EQ(names(list), (std::vector<std::string>{"bin/a.dll", "bin/A.dll", "", "scripts/8.sql"}));
    const Item& first = list.items()[0];
    EXPECT_EQ(first.type, "BIN");
    EXPECT_EQ(first.size, "10");
    EXPECT_EQ(first.date, "2026-01-01");
    EXPECT_TRUE(list.isListed(""));
    EXPECT_TRUE(list.isListed("bin/A.dll"));
    EXPECT_FALSE(list.isListed("bin/b.dll"));
    EXPECT_EQ(list.items()[2].type, "BIN");  // the section without Name
}

TEST(ItemList, ReadsTheListFilesOfAFolderInNaturalOrder)
{
    TempDir dir;
    // In plain text order 10.ini would come before 6.ini and its bin/shared.dll would win.
    writeFile(dir / "10.ini", "[a]\r\nName=bin/shared.dll\r\ntype=BIN\r\nSize=from 10\r\n");
    writeFile(dir / "7.ini", "[a]\r\nName=bin/seven.dll\r\ntype=BIN\r\n");
    writeFile(dir / "6.ini", "[a]\r\nName=bin/shared.dll\r\ntype=BIN\r\nSize=from 6\r\n");
    writeFile(dir / ".hidden.ini", "[a]\r\nName=bin/hidden.dll\r\n");
    writeFile(dir / "sub" / "1.ini", "[a]\r\nName=bin/nested.dll\r\n");
    makeLink(dir / "7.ini", dir / "8.ini");  // where links exist, one is no list file

    std::vector<std::string> files;
    for (const auto& f : listFiles(dir.path())) files.push_back(f.filename().string());
    EXPECT_EQ(files, (std::vector<std::string>{"6.ini", "7.ini", "10.ini"}));

    ItemList list = buildItemList(dir.path());
    EXPECT_EQ(names(list), (std::vector<std::string>{"bin/shared.dll", "bin/seven.dll"}));
    EXPECT_EQ(list.items()[0].size, "from 6");
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(buildItemList(dir / "missing").empty());
}

TEST(ItemList, AnItemsPathIsItsNameLessTheBinFolderOfABinItem)
{
    using Parts = std::vector<std::string>;
    const struct {
        Item item;
        std::optional<Parts> parts;  // nullopt: refused
    } cases[] = {
        {{"bin/a.dll", "BIN", "", ""}, Parts{"a.dll"}},
        {{"BIN\\plugins\\p.dll", "bin", "", ""}, Parts{"plugins", "p.dll"}},
        {{"data/deep/x.txt", "data", "", ""}, Parts{"data", "deep", "x.txt"}},
        {{"scripts/2.sql", "SCRIPTS", "", ""}, Parts{"scripts", "2.sql"}},
        {{"bin/a.dll", "data", "", ""}, Parts{"bin", "a.dll"}},
        {{"a.dll", "BIN", "", ""}, std::nullopt},
        {{"binary/a.dll", "BIN", "", ""}, std::nullopt},
        {{"bin/", "BIN", "", ""}, std::nullopt},
        {{"bin/../x", "BIN", "", ""}, std::nullopt},
        {{"../x", "data", "", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Stays empty when itemPath throws, so refusals and results go through the same
        // comparison.
        std::optional<Parts> parts;
        try {
            parts = itemPath(c.item);
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(parts, c.parts) << c.item.name;
    }
    // The loop above accepts any runtime_error; here the message must also tell which rule was
    // broken.
    try {
        itemPath({"a.dll", "BIN", "", ""});
        ADD_FAILURE() << "a BIN item without bin/ was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("must begin with bin/"), std::string::npos) << e.what();
    }
}
