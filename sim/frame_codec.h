// The virtual reader's side of the frame: assembling command frames from a byte stream and
// writing answer frames, with the faults a test may ask for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvel::sim {

struct command {
    uint8_t code = 0;
    std::vector<uint8_t> data;
    bool check_ok = true;      // the check byte agreed
    std::vector<uint8_t> raw;  // the frame's characters as received
};

// Collects bytes until a whole command frame has come. Bytes outside frames (before a lead-in)
// are kept as stray bytes.
class frame_assembler {
public:
    // Feeds one byte; returns the command when it completes a frame.
    std::optional<command> feed(uint8_t byte);
    // Drops a partly received frame (a transport that knows the rest is filler).
    void reset();
    bool in_frame() const { return !buffer_.empty(); }
    std::vector<uint8_t> take_stray();

private:
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> stray_;
    std::size_t expected_ = 0;
};

enum class fault_kind {
    none,
    no_answer,         // nothing is sent
    cut_short,         // only the first `split` characters are sent
    stall,             // the first `split` characters, a pause of pause_ms, then the rest
    delay,             // the whole answer after a pause of pause_ms
    wrong_check,       // the check byte is off
    wrong_lead_in,     // "Q&Y" in place of "Q&X"
    odd_length,        // the length field is one more than it should be
    short_length,      // the length field says 2
    oversized_length,  // the length field announces more than any answer buffer holds
    lower_case,        // hex digits in lower case
    status,            // the answer carries `status` and no data
    trailing,          // the whole answer, then after pause_ms a late copy of it, as from a
                       // reader that answered a command twice or too late
    hang_up,           // the device goes away: on virtual USB the connection is closed instead of
                       // an answer; on the serial line nothing is sent
};

struct fault {
    fault_kind kind = fault_kind::none;
    uint8_t status = 0;
    uint32_t split = 0;  // characters sent before the cut or the pause; 0 = half the frame
    uint32_t pause_ms = 0;
};

struct answer {
    uint8_t status = 0;
    std::vector<uint8_t> data;
};

// An answer frame as it goes on the line: `first`, then after pause_ms `rest` (empty when the
// whole frame goes at once); `after`, characters that follow the finished answer after pause_ms,
// go in writes (and USB reports) of their own.
struct transmission {
    std::vector<uint8_t> first;
    uint32_t pause_ms = 0;
    std::vector<uint8_t> rest;
    std::vector<uint8_t> after;
    bool hang_up = false;
};

std::vector<uint8_t> encode_answer_frame(const answer& a, bool lower_case = false);
transmission encode_transmission(const answer& a, const fault& f);

}  // namespace korvel::sim
