/*
 * Writes a timed text log of port openings, closings and exchanges to the file or stream that
 * KORVEL_TRACE names. follow_environment opens, switches or ends the log, and the functions in
 * detail turn each event into text and pass it to line, which writes to the shared sink. Frames go
 * through shown first, which masks the run of bytes the caller marks as secret. The marks tell the
 * lines apart: '>' sent, '<' received, '=' the outcome, '*' a port opened or closed.
 */
#include "trace.h"

#include <chrono>
#include <ctime>
#include <string>

#include "platform/environment.h"
#include "port_registry.h"

namespace korvel::trace {

// Null while no trace is running.
std::FILE* sink = nullptr;

namespace {

using clock = std::chrono::steady_clock;

struct trace_state {
    std::string setting;  // the value of KORVEL_TRACE the trace follows
    bool owned = false;   // the file is ours to close (not stderr)
    clock::time_point start;
};

trace_state& state()
{
    static trace_state s;
    return s;
}

void end_trace()
{
    // stderr belongs to the host program and is left open.
    if (sink && state().owned) std::fclose(sink);
    sink = nullptr;
    state().owned = false;
}

}  // namespace

// Gives for example "[1000 COM3]". A USB handle whose device is closed falls back to the name in
// its entry, and an unregistered handle reads "not open".
std::string label_of(int32_t handle)
{
    const port_route route = route_of(handle);
    std::string label(1, '[');
    label += std::to_string(handle);
    label += ' ';
    label += route.via ? route.via->label() : route.entry ? route.entry->name : std::string("not open");
    label += ']';
    return label;
}

namespace {

// The sink must be open, as it is used without a check.
void line(const std::string& label, char mark, std::string_view text)
{
    // A steady clock keeps the times rising even when the system's date is changed during the
    // trace.
    const double seconds = std::chrono::duration<double>(clock::now() - state().start).count();
    // The text is a view that need not end in a zero, so its length is passed along.
    std::fprintf(sink, "%12.6f %s %c %.*s\n", seconds, label.c_str(), mark, static_cast<int>(text.size()),
                 text.data());
    // Every line reaches the file at once, so that a trace survives the host's end.
    std::fflush(sink);
}

void line(int32_t handle, char mark, std::string_view text)
{
    line(label_of(handle), mark, text);
}

bool in_run(std::size_t index, byte_run run)
{
    // Comparing the difference avoids a sum that could overflow. Offset 2 and count 3 cover the
    // indexes 2, 3 and 4; a count of 0 covers none.
    return index >= run.offset && index - run.offset < run.count;
}

// A frame's characters as text: the secret run of data bytes (and, with it, the check byte that
// would give away their XOR) as '*', other bytes that are no printable ASCII as \xNN, and the zero
// filler that follows an answer on USB left out.
std::string shown(std::span<const uint8_t> chars, byte_run secret)
{
    while (!chars.empty() && chars.back() == 0) chars = chars.first(chars.size() - 1);
    if (chars.empty()) return "(nothing)";
    const auto following = decode_length_field(chars);
    // Only when the length field agrees with the characters present is the place of the check byte
    // known.
    const bool whole =
        following && chars.size() == frame_header_size + *following && chars.size() >= frame_min_size;
    // Counted in pairs from the first data byte: a frame 6 characters longer than the smallest has
    // 3 data bytes, pairs 0 to 2, and its check byte is pair 3.
    const std::size_t check_pair = whole ? (chars.size() - frame_min_size) / 2 : 0;
    // The first pair after the header is the command code or the status; it stays readable even
    // when data is hidden.
    constexpr std::size_t first_data = frame_header_size + 2;
    std::string text;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        bool hide = false;
        if (secret.count > 0 && i >= first_data) {
            // Two hex characters make one byte, so both halves of a pair are hidden together. A
            // secret of offset 2 and count 8 hides pairs 2 to 9, the characters from first_data +
            // 4 to first_data + 19.
            const std::size_t pair = (i - first_data) / 2;
            // In a frame cut short the check byte cannot be told from the data: hide all after the run's start.
            hide = in_run(pair, secret) || (whole ? pair == check_pair : pair >= secret.offset);
        }
        const uint8_t c = chars[i];
        if (hide)
            text += '*';
        else if (c >= 0x20 && c < 0x7F)
            text += static_cast<char>(c);
        else {
            // Backslash, x, two digits and the end zero.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

std::string describe(link_outcome outcome, std::size_t received)
{
    switch (outcome) {
        case link_outcome::answered:
            return "answered";
        case link_outcome::unknown_handle:
            return "failed: no port is open with this handle";
        case link_outcome::closed_usb:
            return "failed: the USB reader of this handle is closed (-39)";
        case link_outcome::frame_refused:
            return "failed: the transport refused the command frame; nothing was sent";
        case link_outcome::write_failed:
            return "failed: the port refused the write or took nothing within the write time-out";
        case link_outcome::timed_out:
            return received == 0 ? "failed: time-out, no answer within the time limit"
                                 : "failed: time-out, the answer stopped after " + std::to_string(received) +
                                       " characters";
        case link_outcome::line_failed:
            return "failed: the read failed or the device is gone";
        case link_outcome::bad_lead_in:
            return "failed: the answer does not begin with Q&X";
        case link_outcome::bad_length:
            return "failed: the answer's length field is not hex, odd, below 4 or too long";
    }
    return "failed";
}

// A decoding fault is reported before the status, which counts only in an answer that decoded
// without one.
std::string describe(const decoded_answer& answer)
{
    switch (answer.fault) {
        case answer_fault::bad_length:
            return "failed: the answer is cut or of odd length";
        case answer_fault::bad_hex:
            return "failed: the answer holds a character that is not a hex digit";
        case answer_fault::bad_check:
            return "failed: bad check byte";
        case answer_fault::none:
            break;
    }
    char text[80];
    if (answer.status != 0)
        std::snprintf(text, sizeof text, "reader status %02X: the reader refused the command", answer.status);
    else
        std::snprintf(text, sizeof text, "ok, status 00, %u data bytes", answer.count);
    return text;
}

}  // namespace

// Called at each open, so a changed setting takes effect with the next port opened and not in
// between.
void follow_environment()
{
    const std::string wanted = platform::environment_value("KORVEL_TRACE");
    trace_state& s = state();
    // An unchanged setting keeps the running trace. If its file could not be opened, sink is null
    // and the open is tried again.
    if (wanted == s.setting && (sink || wanted.empty())) return;
    end_trace();
    s.setting = wanted;
    if (wanted.empty()) return;
    if (wanted == "stderr") {
        sink = stderr;
    } else {
        // Appends, so earlier traces in the same file are kept.
        sink = std::fopen(wanted.c_str(), "a");
        s.owned = sink != nullptr;
        if (!sink) return;
    }
    s.start = clock::now();
    const std::time_t now = std::time(nullptr);
    // Stays empty if the local time cannot be had; the opening line is written all the same.
    char date[32] = "";
    if (const std::tm* local = std::localtime(&now))
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", local);
    std::fprintf(sink, "%12.6f korvel trace begins at %s; seconds count from here\n", 0.0, date);
    std::fflush(sink);
}

namespace detail {

// A positive number is a handle, zero or less a failure code. A handle must already be registered,
// or its label would read "not open".
void port_opened(int32_t handle_or_failure, std::string_view device, std::string_view note)
{
    const bool opened = handle_or_failure > 0;
    std::string text = "open " + std::string(device);
    text += opened ? ": handle " + std::to_string(handle_or_failure)
                   : ": failed (" + std::to_string(handle_or_failure) + ")";
    if (!note.empty()) text += "; " + std::string(note);
    // A failed open has no handle, so its label has a dash in that place.
    line(opened ? label_of(handle_or_failure) : "[- " + std::string(device) + "]", '*', text);
}

void port_closed(const std::string& label, int32_t closed)
{
    line(label, '*', closed == 0 ? "close: ok" : "close: failed (" + std::to_string(closed) + ")");
}

void frame_sent(int32_t handle, std::span<const uint8_t> frame, byte_run secret)
{
    line(handle, '>', shown(frame, secret));
}

void raw_sent(int32_t handle, std::span<const uint8_t> bytes)
{
    std::string text = "raw bytes, no frame: ";
    // Raw bytes need not be text, so each is written as two hex digits: 1B 40 becomes "1B40".
    for (const uint8_t b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    line(handle, '>', bytes.empty() ? text + "(none)" : text);
}

void command_refused(int32_t handle, uint8_t code, uint32_t n)
{
    char text[120];
    std::snprintf(text, sizeof text, "command %02X with %u data bytes does not fit a frame; nothing was sent",
                  code, n);
    line(handle, '=', text);
}

// Writes what came back, then the verdict. With a decoded answer the verdict comes from its fault
// or status, otherwise from the link outcome.
void exchange_ended(int32_t handle, std::span<const uint8_t> received, byte_run secret, link_outcome outcome,
                    const decoded_answer* answer)
{
    // For these four outcomes no answer was awaited, so a received line saying "(nothing)" would
    // mislead; after a time-out it is written, as the silence is then the finding.
    const bool anything_sent =
        outcome != link_outcome::unknown_handle && outcome != link_outcome::closed_usb &&
        outcome != link_outcome::frame_refused && outcome != link_outcome::write_failed;
    if (anything_sent) line(handle, '<', shown(received, secret));
    line(handle, '=', answer ? describe(*answer) : describe(outcome, received.size()));
}

}  // namespace detail

}  // namespace korvel::trace
