// The social-security card's holder information, through the public interface against the virtual
// reader.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "sim/cards/social_security_card.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;

constexpr uint8_t card_info = 0xE7;
// Sizes of the eight caller buffers. The last is 15 because seven received bytes become 14 hex
// digits and a NUL.
constexpr std::size_t widths[8] = {33, 10, 9, 19, 31, 2, 16, 15};
// Each start is the sum of the widths before it, for example 52 + 19 = 71, so a changed width
// moves the later ones. Field 8 has none, as it is not delivered as received.
constexpr std::size_t offsets[7] = {0, 33, 43, 52, 71, 102, 104};
// The checks below cannot notice a written byte that equals this one, so the test data must avoid
// it where that matters.
constexpr char marker = '#';

// The eight caller buffers, each a few marker bytes longer than the function may write.
struct card_info_buffers {
    std::array<std::vector<char>, 8> fields;

    card_info_buffers()
    {
        for (std::size_t i = 0; i < 8; ++i) fields[i].assign(widths[i] + 4, marker);
    }

    int32_t read(int32_t handle)
    {
        return qx_tn_ReadCardInfo(handle, fields[0].data(), fields[1].data(), fields[2].data(),
                                  fields[3].data(), fields[4].data(), fields[5].data(), fields[6].data(),
                                  fields[7].data());
    }

    // Counts fields from 1, while the array counts from 0. The full width is returned, so NULs
    // inside a field are kept and compared.
    std::string field(std::size_t n) const
    {
        return {fields[n - 1].begin(), fields[n - 1].begin() + widths[n - 1]};
    }

    // Looks at the four spare bytes as well as the fields themselves.
    bool untouched() const
    {
        for (const auto& f : fields)
            for (char c : f)
                if (c != marker) return false;
        return true;
    }

    bool nothing_written_past_the_widths() const
    {
        for (std::size_t i = 0; i < 8; ++i)
            if (std::string(fields[i].begin() + widths[i], fields[i].end()) != std::string(4, marker))
                return false;
        return true;
    }
};

class SocialSecurityCard : public reader_test {
protected:
    sim::social_security_card& card() { return env.reader.module<sim::social_security_card>(); }
};

TEST_P(SocialSecurityCard, SendsTheBareCommandAndCopiesFieldsAtFullWidth)
{
    auto& c = card();
    // Twenty characters, their NUL, and twelve bytes after it: all 33 are delivered.
    c.texts[0] = std::string("ABCDEFGHIJKLMNOPQRST\0tail-bytes12", 33);
    c.texts[4] = "\xCD\xF5\xB7\xBC";  // GBK, delivered unconverted
    card_info_buffers b;
    ASSERT_EQ(b.read(handle), 0);
    EXPECT_EQ(only_command(), (sim::recorded_command{card_info, {}}));
    const std::vector<uint8_t> record = c.record();
    for (std::size_t n = 1; n <= 7; ++n) {
        // Field 6 may be changed on delivery, so it cannot be compared with the raw record; it has
        // its own test.
        if (n == 6) continue;
        EXPECT_EQ(b.field(n), std::string(record.begin() + offsets[n - 1],
                                          record.begin() + offsets[n - 1] + widths[n - 1]))
            << "field " << n;
    }
    EXPECT_EQ(b.field(1), std::string("ABCDEFGHIJKLMNOPQRST\0tail-bytes12", 33));
    EXPECT_STREQ(b.fields[4].data(), "\xCD\xF5\xB7\xBC");
    EXPECT_TRUE(b.nothing_written_past_the_widths());
}

TEST_P(SocialSecurityCard, CodeFieldIsNormalised)
{
    // A space or 0xFF in the second place, or nothing there, becomes a NUL. Two real characters
    // fill both bytes, so AB arrives without a terminator.
    const struct {
        std::string received;
        std::string delivered;
    } cases[] = {
        {"1 ", std::string("1\0", 2)},
        {"2\xFF", std::string("2\0", 2)},
        {"0", std::string("0\0", 2)},
        {"AB", "AB"},
    };
    for (const auto& c : cases) {
        card().texts[5] = c.received;
        card_info_buffers b;
        ASSERT_EQ(b.read(handle), 0);
        EXPECT_EQ(b.field(6), c.delivered) << c.received;
    }
}

TEST_P(SocialSecurityCard, LastFieldIsWrittenAsHexDigits)
{
    // Each byte gives two upper-case digits, so 0x20, 0x08 becomes 2008. A zero byte is written as
    // 00 and does not end the text.
    const struct {
        std::array<uint8_t, 7> received;
        const char* delivered;
    } cases[] = {
        {{0x20, 0x08, 0x01, 0x15, 0x09, 0x30, 0x00}, "20080115093000"},
        {{0xAB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F}, "AB00000000000F"},
    };
    for (const auto& c : cases) {
        card().field8 = c.received;
        card_info_buffers b;
        ASSERT_EQ(b.read(handle), 0);
        // The field is 15 wide, so the expected text needs its NUL added.
        EXPECT_EQ(b.field(8), std::string(c.delivered) + '\0');
    }
}

TEST_P(SocialSecurityCard, FailuresLeaveEveryBufferUntouched)
{
    card_info_buffers b;
    env.reader.inject({sim::fault_kind::status, 0x05});
    EXPECT_EQ(b.read(handle), -1);
    // The status fault was used up by the first read; now the missing card makes the second one
    // fail. One check of the buffers covers both.
    card().present = false;
    EXPECT_EQ(b.read(handle), -1);
    EXPECT_TRUE(b.untouched());
}

TEST_P(SocialSecurityCard, ShortAnswerDeliversNothing)
{
    std::vector<uint8_t> record = card().record();
    // One byte less affects the end of the record alone, yet the complete fields before it must
    // not be delivered either.
    record.pop_back();
    env.reader.replace_handler(card_info, [record](std::span<const uint8_t>) {
        return sim::answer{0, record};
    });
    card_info_buffers b;
    EXPECT_EQ(b.read(handle), -1);
    EXPECT_TRUE(b.untouched());
}

KORVEL_ON_BOTH_LINKS(SocialSecurityCard);

TEST(SocialSecurityCardHandles, UnknownHandleSendsNothing)
{
    // The reader is running but was never opened, so any command in its log would have come from
    // the call below.
    virtual_reader_env env;
    card_info_buffers b;
    EXPECT_EQ(b.read(12345), -1);
    EXPECT_TRUE(b.untouched());
    EXPECT_TRUE(env.reader.commands().empty());
}

}  // namespace
