/*
 * Exercises Database against a database server: connecting, running scripts of several statements,
 * reading single values and writing version records. Effects are mostly checked through the testDb
 * helper instead of the object under test. Where db itself is asked again after a script or an
 * error, the point is that its connection must still be usable.
 */
#include "database.h"

#include "server_env.h"

#include <gtest/gtest.h>

using namespace updater;

namespace {

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { db.connect(testDb.settings()); }
    // Declared before db, so it is destroyed after it and the connection object goes first.
    TestDatabase testDb;
    Database db;
};

}  // namespace

// Uses no fixture, since that would connect in SetUp. One Database object goes through all the
// failures, which shows that a failed attempt does not spoil the next one.
TEST(DatabaseConnect, WrongLoginOrNoServerThrows)
{
    TestDatabase testDb;
    Database db;
    DatabaseSettings wrong = testDb.settings();
    wrong.password = "wrong";
    EXPECT_THROW(db.connect(wrong), DatabaseError);
    EXPECT_FALSE(db.connected());
    EXPECT_THROW(db.connect(unreachableDatabase()), DatabaseError);
    DatabaseSettings missing = testDb.settings();
    // The login is right and the server answers; just the database name does not exist.
    missing.database = testDb.name() + "_missing";
    EXPECT_THROW(db.connect(missing), DatabaseError);
    db.connect(testDb.settings());
    EXPECT_TRUE(db.connected());
    db.disconnect();
    EXPECT_THROW(db.execute("select 1"), DatabaseError);
}

TEST_F(DatabaseTest, RunsAWholeScriptAndConsumesEveryResult)
{
    // The select in the middle leaves rows that must be read before the connection takes another
    // command. The second insert adds 11 and 12 to 1 and 2, hence four rows and a maximum of 12.
    db.execute(
        "create table a (id int);\n"
        "insert into a values (1), (2);\n"
        "select * from a;\n"
        "insert into a select id + 10 from a;\n"
        "select count(*) from a");
    EXPECT_EQ(testDb.query("select count(*) from a")[0][0], "4");
    EXPECT_EQ(db.scalar("select max(id) from a"), "12");  // the connection is usable afterwards
}

TEST_F(DatabaseTest, EmptyStatementsAreSkippedAndAFailureNamesTheStatementThatFailed)
{
    // A server answers an empty query with an error, so the pieces between doubled semicolons and
    // those holding nothing but a note must not count as statements.
    db.execute(";\ncreate table e (id int);;\n-- a note\n;insert into e values (1);;");
    EXPECT_EQ(testDb.query("select count(*) from e")[0][0], "1");
    db.execute("-- nothing but a note;\n;;");
    try {
        // The empty piece is not counted: the insert is statement 2, not 3.
        db.execute("create table f (id int);;\ninsert into nowhere values (1);");
        ADD_FAILURE() << "the script did not fail";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("statement 2 (insert into nowhere values (1)) failed"),
                  std::string::npos)
            << e.what();
    }
    // A failure undoes nothing that ran before it.
    EXPECT_TRUE(testDb.tableExists("f"));
}

TEST_F(DatabaseTest, AnErrorInAnyStatementOfAScriptThrows)
{
    EXPECT_THROW(
        db.execute(
            "create table b (id int);\ninsert into missing_table values (1);\ncreate table c (id int)"),
        DatabaseError);
    EXPECT_TRUE(testDb.tableExists("b"));
    EXPECT_FALSE(testDb.tableExists("c"));  // statements after the error are not run
    EXPECT_THROW(db.execute("this is not sql"), DatabaseError);
    // The failing statement sits between two good ones, so the error comes after a result that was
    // fine.
    EXPECT_THROW(db.execute("select 1; select * from nowhere; select 2"), DatabaseError);
    EXPECT_EQ(db.scalar("select 5"), "5");
}

TEST_F(DatabaseTest, ScalarGivesTheFirstFieldOrNothing)
{
    db.execute(std::string(kVersionLogTable));
    db.execute(std::string(kVersionLogTable));  // IF NOT EXISTS: a second check changes nothing
    // An aggregate over an empty table still gives one row, holding NULL; the query with "where 0"
    // below gives no row at all. Both must come back as nothing.
    EXPECT_EQ(db.scalar("select max(version_id) from version_log "), std::nullopt);
    // The highest id is neither first nor last, and compared as text "7" would beat "12".
    testDb.exec("insert into version_log (version_id) values (3), (12), (7)");
    EXPECT_EQ(db.scalar("select max(version_id) from version_log "), "12");
    EXPECT_EQ(db.scalar("select 1 from version_log where 0"), std::nullopt);
    EXPECT_THROW(db.scalar("select * from nowhere"), DatabaseError);
}

TEST_F(DatabaseTest, VersionLogHasTheInstallationsColumns)
{
    db.execute(std::string(kVersionLogTable));
    // The schema filter is needed because information_schema covers every database of the server.
    auto columns = testDb.query(
        "select column_name, column_type, is_nullable, extra from information_schema.columns where "
        "table_schema = '" +
        testDb.name() + "' and table_name = 'version_log' order by ordinal_position");
    using Row = std::vector<std::optional<std::string>>;
    EXPECT_EQ(columns, (std::vector<Row>{{"lsh", "int(11)", "NO", "auto_increment"},
                                         {"version_id", "int(11)", "YES", ""},
                                         {"update_time", "datetime", "YES", ""},
                                         {"Hostip", "char(100)", "YES", ""},
                                         {"sql_text", "longtext", "YES", ""}}));
    EXPECT_EQ(
        testDb.query("select engine, table_collation from information_schema.tables where table_schema = '" +
                     testDb.name() + "' and table_name = 'version_log'"),
        (std::vector<Row>{{"InnoDB", "latin1_swedish_ci"}}));
}

TEST_F(DatabaseTest, VersionRecordBindsItsValuesAsTheyAre)
{
    db.execute(std::string(kVersionLogTable));
    // Quotes, a semicolon, a backslash, a comment mark and bytes above 0x7F: each would end or
    // change a statement, or be altered by a conversion, if the text were not passed on byte for
    // byte.
    const std::string awkward = "it's \"quoted\"; \\ drop table version_log; -- \xCE\xDE\xBD\xC5\xB1\xBE";
    // Pasted into the SQL text, the quote and comma in the host would close the value and begin
    // another.
    db.insertVersionLog({"14", "10.1.2.3', 'x", awkward});
    // The time differs from run to run, so the query asks only whether one was set.
    auto rows = testDb.query("select version_id, Hostip, sql_text, update_time is not null from version_log");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "14");
    EXPECT_EQ(rows[0][1], "10.1.2.3', 'x");
    EXPECT_EQ(rows[0][2], awkward);
    EXPECT_EQ(rows[0][3], "1");
}
