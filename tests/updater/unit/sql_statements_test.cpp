/*
 * Checks how an SQL script is cut into statements and how its empty statements are removed before
 * it is sent. Semicolons inside quotes, backquotes and comments do not end a statement.
 */
#include "database.h"

#include <gtest/gtest.h>

using namespace updater;

TEST(SqlStatements, SplitsWhereTheServerDoes)
{
    using List = std::vector<std::string_view>;
    // Two dashes begin a comment only with white space after them, so in select 1 --1; the
    // semicolon counts. A comment before a statement is dropped, one inside it is kept.
    const struct {
        std::string_view script;
        List statements;
    } cases[] = {
        {"", {}},
        {"select 1", {"select 1"}},
        {"create table t (id int);\ninsert into t values (1);\n",
         {"create table t (id int)", "insert into t values (1)"}},
        {"insert into t values ('a;b'), (\"c;d\"), ('it''s;'), ('\\';');select `x;y` from t",
         {"insert into t values ('a;b'), (\"c;d\"), ('it''s;'), ('\\';')", "select `x;y` from t"}},
        {"-- a note; with a semicolon\nselect 1; # another;\nselect 2 /* inside; */ + 1;;",
         {"select 1", "select 2 /* inside; */ + 1"}},
        {"select 1 --1;\n; select 2", {"select 1 --1", "select 2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sqlStatements(c.script), c.statements) << c.script;
}

// Each surplus semicolon becomes one space, so the script keeps its length and every later
// character its position.
TEST(SqlStatements, EmptyStatementsAreBlankedWhereTheServerWouldRefuseThem)
{
    const struct {
        std::string_view script;
        std::string_view sent;
    } cases[] = {
        {"select 1;;select 2;", "select 1; select 2;"},
        {";select 1", " select 1"},
        {"select 1; -- only a note\n;\nselect 2", "select 1; -- only a note\n \nselect 2"},
        {"select ';;' ; /* ; */ ;", "select ';;' ; /* ; */  "},
        {"select 1;", "select 1;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withoutEmptyStatements(c.script), c.sent) << c.script;
        // Blanking may not change which statements are found.
        EXPECT_EQ(sqlStatements(withoutEmptyStatements(c.script)), sqlStatements(c.script)) << c.script;
    }
}
