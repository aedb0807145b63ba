// The identity card's texts in the user's default code page: GBK in a zh_CN.GBK locale, UTF-8 in a
// zh_CN.UTF-8 locale, while the sex and nation names stay GBK; and the same texts as UTF-8 whatever
// the locale.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "sim/card_file.h"
#include "sim/cards/identity_card.h"
#include "tests/identity/locale_setting.h"
#include "tests/identity/text_encoding.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;

class IdentityText : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = env.open(link_kind::usb);
        ASSERT_GT(handle, 0);
    }

    void TearDown() override
    {
        if (id != -1) QX_end_i_d(id);
        qx_exit(handle);
    }

    sim::identity_card& card() { return env.reader.module<sim::identity_card>(); }

    virtual_reader_env env;
    int32_t handle = -1;
    intptr_t id = -1;
};

TEST_F(IdentityText, GbkLocaleGivesGbkTexts)
{
    default_locale locale("zh_CN.GBK");
    if (!locale.unavailable().empty()) GTEST_SKIP() << locale.unavailable();
    card().holder_name = u"欧阳娜娜";
    card().address = u"上海市浦东新区陆家嘴环路1000号";
    id = QX_start_i_d(handle);
    ASSERT_NE(id, -1);
    EXPECT_EQ(std::string(QX_i_d_query_name(id)), gbk("欧阳娜娜"));
    EXPECT_EQ(std::string(QX_i_d_query_address(id)), gbk("上海市浦东新区陆家嘴环路1000号"));
    EXPECT_EQ(std::string(QX_i_d_query_department(id)), gbk("北京市公安局朝阳分局"));
    EXPECT_EQ(std::string(QX_i_d_query_sex(id)), gbk("男"));
    EXPECT_EQ(std::string(QX_i_d_query_nation(id)), gbk("汉族"));
    // The read leaves the C library's locale at the user's default.
    EXPECT_EQ(std::string(std::setlocale(LC_CTYPE, nullptr)), locale.name());
}

TEST_F(IdentityText, Utf8LocaleGivesUtf8TextsButGbkNames)
{
    default_locale locale("zh_CN.UTF-8");
    if (!locale.unavailable().empty()) GTEST_SKIP() << locale.unavailable();
    card().holder_name = u"欧阳娜娜";
    card().sex = u"2";
    card().nation = u"03";
    id = QX_start_i_d(handle);
    ASSERT_NE(id, -1);
    EXPECT_STREQ(QX_i_d_query_name(id), "欧阳娜娜");
    EXPECT_EQ(std::string(QX_i_d_query_sex(id)), gbk("女"));
    EXPECT_EQ(std::string(QX_i_d_query_nation(id)), gbk("回族"));
}

TEST_F(IdentityText, TextLongerThanItsSlotIsCutBetweenCharacters)
{
    // Fifteen characters of three UTF-8 bytes each do not fit a 32-byte slot: ten do, with the NUL.
    default_locale locale("zh_CN.UTF-8");
    if (!locale.unavailable().empty()) GTEST_SKIP() << locale.unavailable();
    card().holder_name = u"一二三四五六七八九十百千万亿兆";
    card().department = u"甲乙丙丁戊己庚辛壬癸子丑寅卯辰";
    id = QX_start_i_d(handle);
    ASSERT_NE(id, -1);
    EXPECT_EQ(std::string(QX_i_d_query_name(id), 32),
              std::string("一二三四五六七八九十") + std::string(2, '\0'));
    EXPECT_EQ(std::string(QX_i_d_query_department(id), 32),
              std::string("甲乙丙丁戊己庚辛壬癸") + std::string(2, '\0'));
    // The neighbours are whole.
    EXPECT_EQ(std::string(QX_i_d_query_sex(id)), gbk("男"));
    EXPECT_STREQ(QX_i_d_query_expire_day(id), "2015052020350520");
}

TEST_F(IdentityText, CharacterOutsideTheCodePageFailsTheRead)
{
    default_locale locale("zh_CN.GBK");
    if (!locale.unavailable().empty()) GTEST_SKIP() << locale.unavailable();
    for (auto field : {&sim::identity_card::holder_name, &sim::identity_card::address}) {
        card().holder_name = u"王芳";
        card().address = u"深圳";
        card().*field = u"김민준";  // Hangul has no place in GBK
        EXPECT_EQ(QX_start_i_d(handle), -1);
    }
}

std::string utf8_text(int32_t(KORVEL_CALL* query)(intptr_t, char*, uint32_t), intptr_t id)
{
    const int32_t n = query(id, nullptr, 0);
    std::string text(static_cast<std::size_t>(n) + 1, 'x');
    EXPECT_EQ(query(id, text.data(), static_cast<uint32_t>(text.size())), n);
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    return text;
}

// The UTF-8 exports give the card's texts whole and exact, the fixed names included, in a GBK, a
// UTF-8 and a plain C locale alike; where the code page cannot hold the name, only the narrow
// texts are lost.
TEST_F(IdentityText, Utf8ExportsGiveTheCardsTextWhateverTheLocale)
{
    const std::u16string name = u"一二三四五六七八九十百千万亿兆";  // beyond the narrow slot's 32 bytes
    card().holder_name = name;
    card().sex = u"2";
    card().nation = u"98";
    card().address = u"上海市浦东新区陆家嘴环路1000号";
    for (const char* locale_name : {"zh_CN.GBK", "zh_CN.UTF-8", "C"}) {
        SCOPED_TRACE(locale_name);
        default_locale locale(locale_name);
        if (!locale.unavailable().empty()) continue;
        for (const bool classic : {true, false}) {
            const bool narrow_fits = std::string(locale_name) != "C";
            id = classic ? QX_start_i_d(handle) : qx_start_i_d_utf8(handle);
            if (classic && !narrow_fits) {
                EXPECT_EQ(id, -1);
                continue;
            }
            ASSERT_NE(id, -1);
            EXPECT_EQ(utf8_text(qx_i_d_query_name_utf8, id), "一二三四五六七八九十百千万亿兆");
            EXPECT_EQ(utf8_text(qx_i_d_query_sex_utf8, id), "女");
            EXPECT_EQ(utf8_text(qx_i_d_query_nation_utf8, id), "外国血统中国籍人士");
            EXPECT_EQ(utf8_text(qx_i_d_query_address_utf8, id), "上海市浦东新区陆家嘴环路1000号");
            EXPECT_EQ(utf8_text(qx_i_d_query_department_utf8, id), "北京市公安局朝阳分局");
            EXPECT_EQ(utf8_text(qx_i_d_query_birth_utf8, id), "19850316");
            EXPECT_EQ(utf8_text(qx_i_d_query_expire_day_utf8, id), "2015052020350520");
            EXPECT_EQ(utf8_text(qx_i_d_query_id_number_utf8, id), "110105198503160014");
            if (!narrow_fits) {
                EXPECT_STREQ(QX_i_d_query_name(id), "");
            }
            EXPECT_EQ(QX_i_d_query_photo_len(id), 1024);
            QX_end_i_d(id);
            id = -1;
        }
    }
}

TEST_F(IdentityText, Utf8TextsAreCutBetweenCharacters)
{
    card().holder_name = u"欧阳娜娜";
    id = qx_start_i_d_utf8(handle);
    ASSERT_NE(id, -1);
    char text[8];
    // Two characters of three bytes fit in 8 bytes with the NUL; half of the third is never written.
    EXPECT_EQ(qx_i_d_query_name_utf8(id, text, sizeof text), 12);
    EXPECT_STREQ(text, "欧阳");
}

TEST_F(IdentityText, SampleCardFile)
{
    default_locale locale("zh_CN.GBK");
    if (!locale.unavailable().empty()) GTEST_SKIP() << locale.unavailable();
    ASSERT_EQ(sim::load_card_file(env.reader, KORVEL_TEST_CARD_DIR "/identity_card.ini"), "");
    id = QX_start_i_d(handle);
    ASSERT_NE(id, -1);
    EXPECT_EQ(std::string(QX_i_d_query_name(id)), gbk("王芳"));
    EXPECT_EQ(std::string(QX_i_d_query_sex(id)), gbk("女"));
    EXPECT_EQ(std::string(QX_i_d_query_nation(id)), gbk("回族"));
    EXPECT_EQ(std::string(QX_i_d_query_address(id)), gbk("广东省深圳市南山区科技园南路18号"));
    EXPECT_STREQ(QX_i_d_query_id_number(id), "440306199207081547");
    EXPECT_EQ(QX_i_d_query_photo_len(id), 1024);
}

}  // namespace
