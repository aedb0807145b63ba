// The identity-card read and its record, through the public interface against the virtual reader.
// The card's texts here are ASCII, which every locale converts alike; the Chinese texts and the
// code pages are tested with their locales in tests/identity.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/cards/identity_card.h"
#include "tests/identity/text_encoding.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;

constexpr uint8_t search = 0x53;
constexpr uint8_t read = 0x01;

class IdentityCard : public reader_test {
protected:
    void SetUp() override
    {
        reader_test::SetUp();
        auto& c = card();
        c.holder_name = u"LI LEI";
        c.birth = u"19900101";
        c.address = u"NO 1 CHANG AN AVENUE";
        c.id_number = u"11010119900101001X";
        c.department = u"BEIJING POLICE";
        c.expire_day = u"2010010120300101";
    }

    void TearDown() override
    {
        for (intptr_t id : records) QX_end_i_d(id);
        reader_test::TearDown();
    }

    sim::identity_card& card() { return env.reader.module<sim::identity_card>(); }

    // Reads the card; a record that the read leaves is ended with the test.
    intptr_t start()
    {
        const intptr_t id = QX_start_i_d(handle);
        if (id != -1) records.push_back(id);
        return id;
    }

    std::vector<uint8_t> sent_codes() const
    {
        std::vector<uint8_t> codes;
        for (const auto& c : sent()) codes.push_back(c.code);
        return codes;
    }

    // Makes the reader answer the read command with exactly these bytes.
    void answer_read_with(std::vector<uint8_t> data)
    {
        env.reader.replace_handler(read, [data](std::span<const uint8_t>) { return sim::answer{0, data}; });
    }

    std::vector<intptr_t> records;
};

TEST_P(IdentityCard, FindSendsTheSearchAndFailsWithoutACard)
{
    EXPECT_EQ(QX_find_i_d(handle), 0);
    EXPECT_EQ(only_command(), (sim::recorded_command{search, {}}));
    card().present = false;
    EXPECT_EQ(QX_find_i_d(handle), -1);
}

TEST_P(IdentityCard, StartSearchesReadsAndDecodesTheRecord)
{
    const intptr_t id = start();
    ASSERT_NE(id, -1);
    EXPECT_EQ(env.reader.frames(),
              (std::vector<std::vector<uint8_t>>{bytes_of("Q&X00045353"), bytes_of("Q&X00040101")}));
    EXPECT_STREQ(QX_i_d_query_name(id), "LI LEI");
    EXPECT_STREQ(QX_i_d_query_sex(id), gbk("男").c_str());
    EXPECT_STREQ(QX_i_d_query_nation(id), gbk("汉族").c_str());
    EXPECT_STREQ(QX_i_d_query_birth(id), "19900101");
    EXPECT_STREQ(QX_i_d_query_address(id), "NO 1 CHANG AN AVENUE");
    EXPECT_STREQ(QX_i_d_query_id_number(id), "11010119900101001X");
    EXPECT_STREQ(QX_i_d_query_department(id), "BEIJING POLICE");
    EXPECT_STREQ(QX_i_d_query_expire_day(id), "2010010120300101");
    // The slots lie at their fixed distances, and the trailing spaces became NULs to each slot's end.
    const char* record = QX_i_d_query_name(id);
    EXPECT_EQ(QX_i_d_query_address(id), record + 128);
    EXPECT_EQ(QX_i_d_query_expire_day(id), record + 352);
    EXPECT_EQ(std::string(record, 32), std::string("LI LEI") + std::string(26, '\0'));
    EXPECT_EQ(std::string(QX_i_d_query_address(id), 128),
              std::string("NO 1 CHANG AN AVENUE") + std::string(108, '\0'));
}

TEST_P(IdentityCard, FieldOfSpacesOnlyBecomesEmpty)
{
    card().address = u"";
    card().department = u"   ";
    const intptr_t id = start();
    ASSERT_NE(id, -1);
    EXPECT_EQ(std::string(QX_i_d_query_address(id), 128), std::string(128, '\0'));
    EXPECT_STREQ(QX_i_d_query_department(id), "");
}

TEST_P(IdentityCard, SexCodes)
{
    const struct {
        const char16_t* code;
        const char* sex;
    } cases[] = {{u"1", "男"}, {u"2", "女"}, {u"0", "女"}, {u"9", "女"}, {u"", "女"}};
    for (const auto& c : cases) {
        card().sex = c.code;
        const intptr_t id = start();
        ASSERT_NE(id, -1);
        EXPECT_STREQ(QX_i_d_query_sex(id), gbk(c.sex).c_str()) << c.sex;
    }
}

// The nationalities of the national code table in code order, 1 to 56.
const char* const nation_names[] = {
    "汉族",     "蒙古族",   "回族",       "藏族",     "维吾尔族",   "苗族",   "彝族",     "壮族",
    "布依族",   "朝鲜族",   "满族",       "侗族",     "瑶族",       "白族",   "土家族",   "哈尼族",
    "哈萨克族", "傣族",     "黎族",       "傈僳族",   "佤族",       "畲族",   "高山族",   "拉祜族",
    "水族",     "东乡族",   "纳西族",     "景颇族",   "柯尔克孜族", "土族",   "达斡尔族", "仫佬族",
    "羌族",     "布朗族",   "撒拉族",     "毛南族",   "仡佬族",     "锡伯族", "阿昌族",   "普米族",
    "塔吉克族", "怒族",     "乌孜别克族", "俄罗斯族", "鄂温克族",   "德昂族", "保安族",   "裕固族",
    "京族",     "塔塔尔族", "独龙族",     "鄂伦春族", "赫哲族",     "门巴族", "珞巴族",   "基诺族",
};

TEST_P(IdentityCard, NationCodes)
{
    struct nation_case {
        std::u16string code;
        std::string nation;  // GBK
    };
    std::vector<nation_case> cases;
    for (int n = 1; n <= 56; ++n) {
        const char16_t code[] = {static_cast<char16_t>(u'0' + n / 10), static_cast<char16_t>(u'0' + n % 10),
                                 0};
        cases.push_back({code, gbk(nation_names[n - 1])});
    }
    cases.push_back({u"97", gbk("其他")});
    cases.push_back({u"98", gbk("外国血统中国籍人士")});
    for (const char16_t* unknown : {u"00", u"57", u"96", u"99", u"", u"A1"}) cases.push_back({unknown, " "});
    // Computed from the digits' character codes, not looked up: '0', 'A' gives 0 * 10 + 17.
    cases.push_back({u"0A", gbk("哈萨克族")});

    for (const auto& c : cases) {
        card().nation = c.code;
        const intptr_t id = start();
        ASSERT_NE(id, -1);
        EXPECT_EQ(std::string(QX_i_d_query_nation(id)), c.nation)
            << std::string(c.code.begin(), c.code.end());
    }
}

TEST_P(IdentityCard, TwinsCopyTheTextWithItsNul)
{
    const intptr_t id = start();
    ASSERT_NE(id, -1);
    using query = const char*(KORVEL_CALL*)(intptr_t);
    using twin = int32_t(KORVEL_CALL*)(intptr_t, char*);
    const struct {
        query plain;
        twin copy;
        std::size_t width;
    } slots[] = {
        {QX_i_d_query_name, QX_i_d_query_name_2, 32},
        {QX_i_d_query_sex, QX_i_d_query_sex_2, 32},
        {QX_i_d_query_nation, QX_i_d_query_nation_2, 32},
        {QX_i_d_query_birth, QX_i_d_query_birth_2, 32},
        {QX_i_d_query_address, QX_i_d_query_address_2, 128},
        {QX_i_d_query_id_number, QX_i_d_query_id_number_2, 64},
        {QX_i_d_query_department, QX_i_d_query_department_2, 32},
        {QX_i_d_query_expire_day, QX_i_d_query_expire_day_2, 64},
    };
    for (const auto& s : slots) {
        std::vector<char> buffer(s.width, 'x');
        EXPECT_EQ(s.copy(id, buffer.data()), 0);
        const std::string text = s.plain(id);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(std::string(buffer.data(), text.size() + 1), text + '\0');
        EXPECT_EQ(buffer[text.size() + 1], 'x') << text;
    }
}

TEST_P(IdentityCard, AnswerMustHoldTheTextAndThePhoto)
{
    const std::vector<uint8_t> full = card().read_answer();  // T = 256, P = 1024: 1287 bytes
    ASSERT_EQ(full.size(), 1287u);

    answer_read_with({full.begin(), full.end() - 1});
    EXPECT_EQ(start(), -1);

    answer_read_with(full);
    const intptr_t id = start();
    ASSERT_NE(id, -1);
    EXPECT_EQ(QX_i_d_query_photo_len(id), 1024);

    // The 220 bytes of fields are needed whatever T says; with T = 0 and P = 0 they are all.
    std::vector<uint8_t> bare(full.begin(), full.begin() + 227);
    bare[3] = bare[4] = bare[5] = bare[6] = 0;
    answer_read_with(bare);
    const intptr_t bare_id = start();
    ASSERT_NE(bare_id, -1);
    EXPECT_STREQ(QX_i_d_query_name(bare_id), "LI LEI");
    EXPECT_EQ(QX_i_d_query_photo_len(bare_id), 0);

    bare.pop_back();
    answer_read_with(bare);
    EXPECT_EQ(start(), -1);
}

TEST_P(IdentityCard, PhotoLongerThanItsSlotFailsTheRead)
{
    card().photo.assign(1025, 0x5A);
    EXPECT_EQ(start(), -1);
}

TEST_P(IdentityCard, ReadIsRepeatedOnceAfterAFailure)
{
    card().failing_reads = 1;
    EXPECT_NE(start(), -1);
    EXPECT_EQ(sent_codes(), (std::vector<uint8_t>{search, read, read}));

    env.reader.clear_log();
    card().failing_reads = 2;
    EXPECT_EQ(start(), -1);
    EXPECT_EQ(sent_codes(), (std::vector<uint8_t>{search, read, read}));
}

TEST_P(IdentityCard, FailedSearchSendsNoRead)
{
    card().present = false;
    EXPECT_EQ(start(), -1);
    EXPECT_EQ(sent_codes(), std::vector<uint8_t>{search});
}

TEST_P(IdentityCard, RecordsStayApartAndOutliveTheReader)
{
    const intptr_t first = start();
    card().holder_name = u"HAN MEIMEI";
    card().sex = u"2";
    const intptr_t second = start();
    ASSERT_NE(first, -1);
    ASSERT_NE(second, -1);
    EXPECT_NE(first, second);
    ASSERT_EQ(qx_exit(handle), 0);
    handle = -1;
    EXPECT_STREQ(QX_i_d_query_name(first), "LI LEI");
    EXPECT_STREQ(QX_i_d_query_name(second), "HAN MEIMEI");
    EXPECT_STREQ(QX_i_d_query_sex(second), gbk("女").c_str());
}

TEST_P(IdentityCard, PhotoBytesAndLength)
{
    std::vector<uint8_t> photo(700);
    for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : i);
    card().photo = photo;
    const intptr_t id = start();
    ASSERT_NE(id, -1);
    ASSERT_EQ(QX_i_d_query_photo_len(id), 700);
    EXPECT_EQ(std::vector<uint8_t>(QX_i_d_query_photo(id), QX_i_d_query_photo(id) + 700), photo);
    EXPECT_EQ(QX_i_d_query_photo(id), reinterpret_cast<const uint8_t*>(QX_i_d_query_name(id)) + 416);
    std::vector<uint8_t> copy(701, 0xEE);
    EXPECT_EQ(QX_i_d_query_photo_2(id, copy.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(copy.begin(), copy.begin() + 700), photo);
    EXPECT_EQ(copy[700], 0xEE);
}

KORVEL_ON_BOTH_LINKS(IdentityCard);

TEST(IdentityCardHandles, UnknownAndClosedReaderHandlesSendNothing)
{
    virtual_reader_env env;
    EXPECT_EQ(QX_find_i_d(12345), -1);
    EXPECT_EQ(QX_start_i_d(12345), -1);
    const int32_t usb = env.open(link_kind::usb);
    ASSERT_EQ(qx_exit(usb), 0);
    EXPECT_EQ(QX_find_i_d(usb), -1);
    EXPECT_EQ(QX_start_i_d(usb), -1);
    EXPECT_TRUE(env.reader.commands().empty());
}

}  // namespace
