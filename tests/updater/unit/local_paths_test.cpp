/*
 * Checks how names from outside become paths on disk. relativeComponents splits a path and refuses
 * one that could leave its folder, isPlainName judges a single component, and windowsNameProblem
 * says why Windows could not hold a name. resolveChild and resolvePath then find the entry in a
 * real folder whatever its case.
 */
#include "local_paths.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace updater;

TEST(LocalPaths, FindsExistingEntriesWhateverTheirCase)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "Update" / "NowLog");
    writeFile(dir / "Datainit.INF", "");
    // The name as it stands in the folder, on every system (a file rewritten under
    // another spelling would take that spelling on Windows).
    EXPECT_EQ(resolveChild(dir.path(), "datainit.inf"), dir / "Datainit.INF");
    EXPECT_EQ(resolveChild(dir.path(), "Datainit.INF"), dir / "Datainit.INF");
    // A name with no match comes back as given, so the result can also serve for a file yet to be
    // created.
    EXPECT_EQ(resolveChild(dir.path(), "missing.txt"), dir / "missing.txt");
    // Each component is looked up in the folder found before it; 6.ini does not exist and keeps
    // its spelling.
    EXPECT_EQ(resolvePath(dir.path(), {"update", "nowlog", "6.ini"}), dir / "Update" / "NowLog" / "6.ini");
#ifndef _WIN32
    // Names that differ only in case are two files here (one on Windows).
    writeFile(dir / "datainit.inf", "");
    EXPECT_EQ(resolveChild(dir.path(), "datainit.inf"), dir / "datainit.inf");  // an exact match first
#endif
}

TEST(LocalPaths, RelativePathsStayInsideTheirFolder)
{
    using V = std::vector<std::string>;
    // Both slashes separate, and empty or single-dot components in the middle vanish. Two dots are
    // refused as a component even where the path would stay inside, as in a\..\b, but are fine
    // within a name, as in a..b.
    const struct {
        const char* path;
        std::optional<V> parts;
    } cases[] = {
        {"bin/a.dll", V{"bin", "a.dll"}},
        {"scripts\\12.sql", V{"scripts", "12.sql"}},
        {"a/./b", V{"a", "b"}},
        {"a//b", V{"a", "b"}},
        {"a..b/c", V{"a..b", "c"}},
        {"../a", std::nullopt},
        {"a/../../b", std::nullopt},
        {"a\\..\\b", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\windows\\x", std::nullopt},
        {"C:\\x", std::nullopt},
        {"c:x", std::nullopt},
        {"folder/", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(relativeComponents(c.path), c.parts) << c.path;
    // The length is given because a plain literal would end at the zero byte and pass as "a".
    EXPECT_EQ(relativeComponents(std::string_view("a\0b", 3)), std::nullopt);
}

TEST(LocalPaths, PlainNamesAreSingleComponents)
{
    EXPECT_TRUE(isPlainName("log"));
    EXPECT_TRUE(isPlainName("..a"));
    EXPECT_TRUE(isPlainName("药品"));
    // Unlike in a path, a single dot is refused here, since no component would be left.
    for (std::string_view bad : {"", ".", "..", "a/b", "a\\b"}) EXPECT_FALSE(isPlainName(bad)) << bad;
    EXPECT_FALSE(isPlainName(std::string_view("a\0b", 3)));
}

TEST(LocalPaths, NamesWindowsCannotHoldAreNamedWithTheReason)
{
    // Device names count in any case and with an extension, even with a blank before it, as in aux
    // .txt. Only the whole stem matters, so console.txt is allowed, and so is com0.
    const struct {
        std::string_view name;
        std::optional<std::string> problem;
    } cases[] = {
        {"a.dll", std::nullopt},
        {"说明.txt", std::nullopt},
        {"console.txt", std::nullopt},
        {"com0", std::nullopt},
        {"a:b", "the character :"},
        {"a?b", "the character ?"},
        {"a\tb", "a control character"},
        {"trail.", "a trailing dot or blank"},
        {"blank ", "a trailing dot or blank"},
        {"CON", "the reserved device name con"},
        {"nul.txt", "the reserved device name nul"},
        {"Com1.log", "the reserved device name com1"},
        {"lpt9", "the reserved device name lpt9"},
        {"aux .txt", "the reserved device name aux"},
    };
    for (const auto& c : cases) EXPECT_EQ(windowsNameProblem(c.name), c.problem) << c.name;
}
