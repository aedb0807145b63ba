/*
 * Turns a stream of bytes into command frames and turns answers back into bytes, damaged on
 * purpose when a fault is asked for. Both directions use one layout: a three-character lead-in,
 * four hex digits that count the characters after them, then hex pairs for the code or status, the
 * data and an XOR check. feed() takes one byte at a time and keeps the unfinished frame in
 * buffer_; bytes that fit no frame gather in stray_ until take_stray() empties it.
 * encode_transmission() mostly starts from a correct frame and then alters, delays or splits it.
 */
#include "frame_codec.h"

#include <algorithm>

namespace korvel::sim {

namespace {

int nibble(uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The caller must make sure that at + 1 is inside the text. The result is -1 if either character
// is not a hex digit.
int pair_value(const std::vector<uint8_t>& text, std::size_t at)
{
    const int hi = nibble(text[at]);
    const int lo = nibble(text[at + 1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Writes the highest digit first and pads with zeros, so 8 in four digits is 0008.
void append_hex(std::vector<uint8_t>& out, unsigned value, int digits, bool lower)
{
    const char* alphabet = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.push_back(static_cast<uint8_t>(alphabet[(value >> shift) & 0xF]));
}

}  // namespace

// Returns a command only on the byte that completes a frame. A frame with a wrong check or bad hex
// is still returned, with check_ok false.
std::optional<command> frame_assembler::feed(uint8_t byte)
{
    static constexpr uint8_t lead[3] = {'Q', '&', 'X'};
    if (buffer_.size() < 3) {
        if (byte == lead[buffer_.size()]) {
            buffer_.push_back(byte);
            return std::nullopt;
        }
        // The partial lead-in was not one after all. The current byte may still open a new frame:
        // after Q & Q, the first two are stray and the last Q is kept.
        stray_.insert(stray_.end(), buffer_.begin(), buffer_.end());
        buffer_.clear();
        if (byte == lead[0])
            buffer_.push_back(byte);
        else
            stray_.push_back(byte);
        return std::nullopt;
    }
    buffer_.push_back(byte);
    if (buffer_.size() == 7) {
        const int hi = pair_value(buffer_, 3);
        const int lo = pair_value(buffer_, 5);
        // Four characters are the least a frame can hold, a code pair and a check pair.
        if (hi < 0 || lo < 0 || ((hi << 8) | lo) < 4) {
            stray_.insert(stray_.end(), buffer_.begin(), buffer_.end());
            buffer_.clear();
            return std::nullopt;
        }
        // A length field of 0006 gives 7 + 6 = 13 characters in all, which leaves room for one
        // data byte.
        expected_ = 7 + static_cast<std::size_t>((hi << 8) | lo);
        return std::nullopt;
    }
    // expected_ still holds the previous frame's size until the seventh character arrives, so the
    // first test keeps it from being used too early.
    if (buffer_.size() < 7 || buffer_.size() < expected_) return std::nullopt;

    command c;
    const int code = pair_value(buffer_, 7);
    c.code = static_cast<uint8_t>(code < 0 ? 0 : code);
    uint8_t x = c.code;
    bool hex_ok = code >= 0;
    // The bound stops short of the check pair: with 13 characters only i = 9 is read, and the
    // check is at 11.
    for (std::size_t i = 9; i + 2 < expected_; i += 2) {
        const int b = pair_value(buffer_, i);
        hex_ok = hex_ok && b >= 0;
        c.data.push_back(static_cast<uint8_t>(b < 0 ? 0 : b));
        x ^= static_cast<uint8_t>(b < 0 ? 0 : b);
    }
    const int check = pair_value(buffer_, expected_ - 2);
    // An odd length would make the last data pair overlap the check pair, so it fails whatever the
    // XOR gives.
    c.check_ok = hex_ok && check >= 0 && x == check && (expected_ - 7) % 2 == 0;
    // c.raw is empty before the swap, so this also clears buffer_ for the next frame.
    c.raw.swap(buffer_);
    return c;
}

void frame_assembler::reset()
{
    // The unfinished frame is dropped without being counted as stray; stray bytes already gathered
    // remain.
    buffer_.clear();
}

std::vector<uint8_t> frame_assembler::take_stray()
{
    std::vector<uint8_t> out;
    out.swap(stray_);
    return out;
}

std::vector<uint8_t> encode_answer_frame(const answer& a, bool lower_case)
{
    std::vector<uint8_t> out = {'Q', '&', 'X'};
    // Two characters for each data byte plus four for status and check: two data bytes give 0008.
    append_hex(out, static_cast<unsigned>(2 * a.data.size() + 4), 4, lower_case);
    append_hex(out, a.status, 2, lower_case);
    // The XOR runs over the byte values, not their hex characters: status 00 with data 12 34 gives
    // 26.
    uint8_t check = a.status;
    for (uint8_t b : a.data) {
        append_hex(out, b, 2, lower_case);
        check ^= b;
    }
    append_hex(out, check, 2, lower_case);
    return out;
}

transmission encode_transmission(const answer& a, const fault& f)
{
    transmission t;
    switch (f.kind) {
        case fault_kind::no_answer:
            return t;
        case fault_kind::hang_up:
            t.hang_up = true;
            return t;
        case fault_kind::status:
            // The answer's data are dropped and its status replaced, but the frame itself is well
            // formed with a matching check.
            t.first = encode_answer_frame(answer{f.status, {}});
            return t;
        case fault_kind::lower_case:
            t.first = encode_answer_frame(a, true);
            return t;
        default:
            t.first = encode_answer_frame(a);
            break;
    }
    // Overwrites the four length digits in place, so the real size and the check stay as they
    // were.
    auto set_length = [&](unsigned value) {
        std::vector<uint8_t> field;
        append_hex(field, value, 4, false);
        std::copy(field.begin(), field.end(), t.first.begin() + 3);
    };
    switch (f.kind) {
        case fault_kind::wrong_check:
            // The replacement differs from the digit in both cases, so the check is sure to be
            // wrong.
            t.first.back() = t.first.back() == '0' ? '1' : '0';
            break;
        case fault_kind::wrong_lead_in:
            t.first[2] = 'Y';
            break;
        case fault_kind::odd_length:
            // The true length is even, so adding one makes it odd: an empty answer states 5
            // instead of 4.
            set_length(static_cast<unsigned>(t.first.size() - 7 + 1));
            break;
        case fault_kind::short_length:
            set_length(2);
            break;
        case fault_kind::oversized_length:
            set_length(0xFFF0);
            break;
        case fault_kind::delay:
            // first is left empty, so the whole frame falls after the pause.
            t.rest.swap(t.first);
            t.pause_ms = f.pause_ms;
            break;
        case fault_kind::trailing:
            t.after = t.first;
            t.pause_ms = f.pause_ms;
            break;
        case fault_kind::cut_short:
        case fault_kind::stall: {
            // A split of 0 means half the frame, so 11 characters are divided 5 and 6. A split
            // beyond the end is limited to the frame's size.
            const std::size_t split =
                f.split ? std::min<std::size_t>(f.split, t.first.size()) : t.first.size() / 2;
            // The tail must be copied before first is shortened. A stall keeps it for after the
            // pause; a cut discards it.
            t.rest.assign(t.first.begin() + static_cast<std::ptrdiff_t>(split), t.first.end());
            t.first.resize(split);
            if (f.kind == fault_kind::cut_short)
                t.rest.clear();
            else
                t.pause_ms = f.pause_ms;
            break;
        }
        default:
            break;
    }
    return t;
}

}  // namespace korvel::sim
