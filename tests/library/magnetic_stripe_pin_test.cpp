// Magnetic stripe and PIN pad through the public interface against the virtual reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/card_file.h"
#include "sim/cards/magnetic_stripe.h"
#include "sim/cards/pin_pad.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;
using bytes = std::vector<uint8_t>;

// Outputs are filled with this byte before a call, so a byte that still holds it afterwards was
// most likely not written. The test data avoids it.
constexpr uint8_t marker = 0xEE;
// A track's length arrives as one byte, so a delivered length is at most 255 and can't be mistaken
// for this value.
constexpr uint32_t length_marker = 0xEEEEEEEE;

// The three track outputs, prefilled with markers.
struct tracks {
    // 256 bytes hold the longest track, 255 bytes, plus one marker behind it that shows whether
    // the call wrote too far.
    bytes buffer[3] = {bytes(256, marker), bytes(256, marker), bytes(256, marker)};
    uint32_t length[3] = {length_marker, length_marker, length_marker};

    // The markers are not renewed here. A test that expects untouched outputs must use an object
    // that no successful read has filled.
    int32_t read(int32_t handle, uint32_t wait_seconds)
    {
        return qx_readmagcardall(handle, wait_seconds, buffer[0].data(), &length[0], buffer[1].data(),
                                 &length[1], buffer[2].data(), &length[2]);
    }
    // Track i as delivered: its length's bytes, and the marker after them.
    bytes track(int i) const { return bytes(buffer[i].begin(), buffer[i].begin() + length[i]); }
    // Compares whole buffers as well as lengths, so a call that copied some bytes and then failed
    // is noticed even if it left the lengths alone.
    bool untouched() const
    {
        for (int i = 0; i < 3; ++i)
            if (length[i] != length_marker || buffer[i] != bytes(256, marker)) return false;
        return true;
    }
};

struct pin_entry {
    // This length is a single byte, so the marker is also a possible count (238). That is why
    // untouched() checks the buffer too.
    uint8_t length = marker;
    bytes buffer = bytes(256, marker);

    int32_t read(int32_t handle, uint32_t wait_seconds)
    {
        return qx_getinputpass(handle, wait_seconds, &length, buffer.data());
    }
    bool untouched() const { return length == marker && buffer == bytes(256, marker); }
};

// The cases run through the public calls on `handle`, while the queues and replaced handlers act
// on the virtual reader behind it.
class HolderInput : public reader_test {
protected:
    sim::magnetic_stripe& stripe() { return env.reader.module<sim::magnetic_stripe>(); }
    sim::pin_pad& keypad() { return env.reader.module<sim::pin_pad>(); }

    // Makes the reader answer `code` with status 0 and exactly `data`, whatever the parameters
    // are. The lambda keeps its own copy of the bytes, so it stays valid after the argument is
    // gone. A later call for the same code takes its place.
    void answer_with(uint8_t code, bytes data)
    {
        env.reader.replace_handler(code, [data](std::span<const uint8_t>) { return sim::answer{0, data}; });
    }
};

TEST_P(HolderInput, SwipeSendsTheWaitingTimeAndDeliversThreeTracks)
{
    stripe().queue_swipe("%B6222020200112233^ZHANG/SAN^2812?", ";6222020200112233=2812?", "");
    tracks t;
    ASSERT_EQ(t.read(handle, 10), 0);
    // Ten seconds travel as the single parameter byte 0x0A.
    EXPECT_EQ(only_command(), (sim::recorded_command{0x36, {0x0A}}));
    EXPECT_EQ(t.length[0], 34u);
    EXPECT_EQ(t.length[1], 23u);
    EXPECT_EQ(t.length[2], 0u);
    EXPECT_EQ(std::string(t.buffer[0].begin(), t.buffer[0].begin() + 34),
              "%B6222020200112233^ZHANG/SAN^2812?");
    EXPECT_EQ(std::string(t.buffer[1].begin(), t.buffer[1].begin() + 23), ";6222020200112233=2812?");
    // For the empty third track this looks at index 0, so an empty track must leave its buffer
    // alone entirely.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.buffer[i][t.length[i]], marker) << "no terminator is added";
}

TEST_P(HolderInput, OnlyTheWaitingTimesLowByteIsSent)
{
    // The low byte is the value modulo 256: 266 is 0x10A and goes out as 0x0A, and 256 goes out as
    // 0.
    const struct {
        uint32_t given;
        uint8_t sent;
    } cases[] = {{266, 0x0A}, {255, 0xFF}, {256, 0x00}, {0, 0x00}, {0xFFFFFF05u, 0x05}};
    for (const auto& c : cases) {
        // sent() is compared with exactly two commands below, so those of the previous case must
        // be gone.
        env.reader.clear_log();
        tracks t;
        pin_entry p;
        // Nothing is queued, so both calls fail, yet their commands have already reached the
        // reader and can be checked.
        EXPECT_EQ(t.read(handle, c.given), -1) << "no swipe queued";
        EXPECT_EQ(p.read(handle, c.given), -1) << "no entry queued";
        EXPECT_EQ(sent(), (std::vector<sim::recorded_command>{{0x36, {c.sent}}, {0x38, {c.sent}}}))
            << c.given;
    }
}

TEST_P(HolderInput, TracksAreSplitByTheirLengths)
{
    // An answer is three runs of a length byte and that many bytes. The first case reads as 03
    // with 41 42 43, then 00 with nothing, then 02 with 31 32.
    const struct {
        bytes answer;
        bytes track[3];
    } cases[] = {
        {{0x03, 0x41, 0x42, 0x43, 0x00, 0x02, 0x31, 0x32}, {{0x41, 0x42, 0x43}, {}, {0x31, 0x32}}},
        {{0x00, 0x00, 0x00}, {{}, {}, {}}},
        {{0x00, 0x00, 0x01, 0x39, 0x77, 0x77}, {{}, {}, {0x39}}},  // bytes after the last track are not used
    };
    for (const auto& c : cases) {
        answer_with(0x36, c.answer);
        tracks t;
        ASSERT_EQ(t.read(handle, 5), 0) << ::testing::PrintToString(c.answer);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(t.length[i], c.track[i].size());
            EXPECT_EQ(t.track(i), c.track[i]);
            EXPECT_EQ(t.buffer[i][t.length[i]], marker);
        }
    }

    // Three tracks of 255 bytes, the most the lengths can say.
    bytes full;
    // Each pass adds a length byte and 255 equal bytes, so the answer grows to 3 * 256 = 768
    // bytes. A different fill per track would expose a wrong offset.
    for (uint8_t fill : {0x31, 0x32, 0x33}) {
        full.push_back(255);
        full.insert(full.end(), 255, fill);
    }
    answer_with(0x36, full);
    tracks t;
    ASSERT_EQ(t.read(handle, 5), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.track(i), bytes(255, static_cast<uint8_t>(0x31 + i)));
        // Index 255 is the last byte of the buffer, the only one a full track leaves free.
        EXPECT_EQ(t.buffer[i][255], marker);
    }
}

TEST_P(HolderInput, AnswerEndingInsideItsTracksIsRefused)
{
    // The answers break off at different places: before a length byte, as in {00, 00}, or inside a
    // track. In {01, 41, 02, 42} the first track is whole, but the second announces two bytes and
    // has one.
    const bytes answers[] = {
        {},
        {0x00},
        {0x00, 0x00},
        {0x03, 0x41, 0x42},
        {0x01, 0x41, 0x02, 0x42},
        {0x00, 0x00, 0x05, 0x31, 0x32},
        {0xFF},
    };
    for (const auto& a : answers) {
        answer_with(0x36, a);
        tracks t;
        EXPECT_EQ(t.read(handle, 5), -1) << ::testing::PrintToString(a);
        // Tracks that were complete before the break must not be delivered either, so the whole
        // answer has to be checked before the first output is written.
        EXPECT_TRUE(t.untouched()) << ::testing::PrintToString(a);
    }
}

TEST_P(HolderInput, SwipeTooLateOrReaderErrorLeavesTheOutputs)
{
    // The last argument is the second at which the swipe comes. With a wait of 10, second 12 is
    // too late and second 10 still counts. The first read uses up the late swipe, so the second
    // read gets the next one.
    stripe().queue_swipe("late", "", "", 12);
    stripe().queue_swipe("in time", "", "", 10);
    tracks t;
    EXPECT_EQ(t.read(handle, 10), -1);
    EXPECT_TRUE(t.untouched());
    ASSERT_EQ(t.read(handle, 10), 0);
    EXPECT_EQ(t.track(0), bytes_of("in time"));

    // A swipe is ready here, so the failure can come only from the injected status.
    stripe().queue_swipe("x", "y", "z");
    env.reader.inject({sim::fault_kind::status, 0x27});  // would read as -39 if passed through
    // `t` already holds a delivered track, so the check for untouched outputs needs a fresh
    // object.
    tracks failed;
    EXPECT_EQ(failed.read(handle, 10), -1);
    EXPECT_TRUE(failed.untouched());
}

TEST_P(HolderInput, PinEntryDeliversTheBytesAndTheirCount)
{
    keypad().queue_entry("123456");
    pin_entry p;
    ASSERT_EQ(p.read(handle, 30), 0);
    EXPECT_EQ(only_command(), (sim::recorded_command{0x38, {0x1E}}));
    EXPECT_EQ(p.length, 6);
    // The seventh byte is still the marker: no terminator follows the digits.
    EXPECT_EQ(bytes(p.buffer.begin(), p.buffer.begin() + 7), (bytes{'1', '2', '3', '4', '5', '6', marker}));

    // 255 is the largest count the one-byte length can hold. An empty entry is a success with
    // length 0.
    const struct {
        std::size_t count;
        int32_t result;
    } sizes[] = {{0, 0}, {255, 0}, {256, -1}, {600, -1}};
    for (const auto& s : sizes) {
        answer_with(0x38, bytes(s.count, 0x37));
        pin_entry q;
        EXPECT_EQ(q.read(handle, 30), s.result) << s.count;
        if (s.result == 0) {
            EXPECT_EQ(q.length, s.count);
            EXPECT_EQ(bytes(q.buffer.begin(), q.buffer.begin() + s.count), bytes(s.count, 0x37));
            EXPECT_EQ(q.buffer[s.count], marker);
        } else {
            // A count of 256 would say 0 in the one-byte length while 256 bytes were copied.
            EXPECT_TRUE(q.untouched()) << s.count;
        }
    }
}

TEST_P(HolderInput, PinEntryTooLateOrReaderErrorLeavesTheOutputs)
{
    // The entry comes at second 31, one past the wait of 30.
    keypad().queue_entry("1234", 31);
    pin_entry p;
    EXPECT_EQ(p.read(handle, 30), -1);
    EXPECT_TRUE(p.untouched());
    // This entry is in time, so the second failure is due to the injected status alone.
    keypad().queue_entry("1234");
    env.reader.inject({sim::fault_kind::status, 0x27});
    EXPECT_EQ(p.read(handle, 30), -1);
    EXPECT_TRUE(p.untouched());
}

TEST_P(HolderInput, CardFileQueuesSwipesAndEntries)
{
    // An empty result means that the text was accepted. Tracks are separated by bars, and a number
    // after the last bar is the second at which the input comes.
    ASSERT_EQ(sim::load_card_text(env.reader,
                                  "[magnetic_stripe]\n"
                                  "swipe = %B1^A^2?|;1=2?|\n"
                                  "swipe = late||;3?|20\n"
                                  "[pin_pad]\n"
                                  "entry = 0000|3\n"),
              "");
    tracks t;
    // A swipe without a second is there at once, so even a wait of 0 gets it.
    ASSERT_EQ(t.read(handle, 0), 0);
    EXPECT_EQ(t.track(0), bytes_of("%B1^A^2?"));
    EXPECT_EQ(t.track(1), bytes_of(";1=2?"));
    EXPECT_EQ(t.track(2), bytes{});
    tracks late;
    // Second 20 misses a wait of 19 by one, whereas the entry below comes at second 3 and just
    // meets a wait of 3.
    EXPECT_EQ(late.read(handle, 19), -1);
    pin_entry p;
    ASSERT_EQ(p.read(handle, 3), 0);
    EXPECT_EQ(p.length, 4);

    // A swipe needs all three tracks, even if they are empty, and the time of an entry must be a
    // number.
    EXPECT_NE(sim::load_card_text(env.reader, "[magnetic_stripe]\nswipe = only|two\n"), "");
    EXPECT_NE(sim::load_card_text(env.reader, "[pin_pad]\nentry = 1|soon\n"), "");
}

// GoogleTest runs TEST_P cases only for the parameters of an instantiation, so the cases above
// depend on this line.
KORVEL_ON_BOTH_LINKS(HolderInput);

// No link is opened in this environment, so the handle can't be known. The empty command log shows
// that the calls stop before any exchange.
TEST(HolderInputHandles, UnknownHandleSendsNothing)
{
    virtual_reader_env env;
    tracks t;
    pin_entry p;
    EXPECT_EQ(t.read(12345, 10), -1);
    EXPECT_EQ(p.read(12345, 10), -1);
    EXPECT_TRUE(t.untouched());
    EXPECT_TRUE(p.untouched());
    EXPECT_TRUE(env.reader.commands().empty());
}

// The serial time-outs follow the waiting time for the one exchange. These cases wait for real.
class HolderWaitOnSerial : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = env.open(link_kind::serial);
        ASSERT_GT(handle, 0);
    }
    // GoogleTest also calls TearDown after a fatal failure in SetUp, so qx_exit may be given the
    // result of a failed open.
    void TearDown() override { qx_exit(handle); }

    // An exchange whose answer comes after `ms`.
    int32_t version_after(uint32_t ms)
    {
        env.reader.inject({sim::fault_kind::delay, 0, 0, ms});
        char text[64];
        return qx_getver(handle, text);
    }

    virtual_reader_env env;
    int32_t handle = -1;
};

// Both exchanges are delayed by the same 6000 ms, so only the time-out in force can make one
// succeed and the other fail.
TEST_F(HolderWaitOnSerial, WaitingTimeOutlastsTheDefaultThenTheDefaultIsBack)
{
    // t = 266 counts as 10: 11000 ms, so an answer after 6 s is still taken.
    env.reader.module<sim::magnetic_stripe>().queue_swipe("1", "2", "3");
    env.reader.inject({sim::fault_kind::delay, 0, 0, 6000});
    tracks t;
    ASSERT_EQ(t.read(handle, 266), 0);
    EXPECT_EQ(t.track(2), bytes_of("3"));
    // Back at 5000 ms: the same delay now ends the exchange.
    EXPECT_EQ(version_after(6000), -1);
}

TEST_F(HolderWaitOnSerial, ShortWaitingTimeIsUndoneAfterAFailure)
{
    // t = 256 counts as 0: 1000 ms, so an answer after 1.5 s is too late.
    env.reader.module<sim::pin_pad>().queue_entry("1234");
    // The read gives up at about 1000 ms and the answer follows some 500 ms later, which the pause
    // of 1000 ms below covers. The final delay of 4000 ms would fail if the short time-out were
    // still set.
    env.reader.inject({sim::fault_kind::delay, 0, 0, 1500});
    pin_entry p;
    EXPECT_EQ(p.read(handle, 256), -1);
    EXPECT_TRUE(p.untouched());
    // Let the late answer go by before the next exchange, whose purge then drops it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The earlier 5000 ms are back: an answer after 4 s is taken.
    EXPECT_EQ(version_after(4000), 0);
}

TEST(HolderWaitOnUsb, NoSerialTimeOutIsInvolved)
{
    // t = 0 would mean 1000 ms on a serial port; on USB the first-report wait of 8000 ms holds.
    virtual_reader_env env;
    const int32_t handle = env.open(link_kind::usb);
    ASSERT_EQ(handle, 180);
    env.reader.module<sim::magnetic_stripe>().queue_swipe("1", "", "");
    env.reader.module<sim::pin_pad>().queue_entry("99");
    // The 2 applies the delay to both exchanges, the swipe and the PIN entry. At 1500 ms each
    // would fail under a 1000 ms time-out.
    env.reader.inject({sim::fault_kind::delay, 0, 0, 1500}, 2);
    tracks t;
    EXPECT_EQ(t.read(handle, 0), 0);
    pin_entry p;
    EXPECT_EQ(p.read(handle, 0), 0);
    EXPECT_EQ(p.length, 2);
    EXPECT_EQ(qx_exit(handle), 0);
}

}  // namespace
