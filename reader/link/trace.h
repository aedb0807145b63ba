// The frame trace: with KORVEL_TRACE naming a file (or "stderr"), every port opened and closed,
// every frame sent and received and the outcome of every exchange go there, one line each, with
// the seconds of a monotonic clock since the trace began and the port. Bytes that the commands
// mark secret are shown as '*'. With KORVEL_TRACE unset nothing is written and each trace point
// costs one test of a pointer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "reader/link/frame.h"
#include "reader/link/link.h"
#include "reader/link/outcome.h"

namespace korvel::trace {

// The trace file while tracing is on, else nullptr.
extern std::FILE* sink;

inline bool active()
{
    return sink != nullptr;
}

// Follows KORVEL_TRACE: opens, switches or ends the trace. The open functions call it, so a host
// (or a test) that sets the variable before opening a reader traces from that reader on. A trace
// file that cannot be opened leaves tracing off; nothing the library returns depends on it.
void follow_environment();

// How trace lines name a handle's port: "[handle device]".
std::string label_of(int32_t handle);

// The lines themselves, written only while tracing is on.
namespace detail {
void port_opened(int32_t handle_or_failure, std::string_view device, std::string_view note);
void port_closed(const std::string& label, int32_t closed);
void frame_sent(int32_t handle, std::span<const uint8_t> frame, byte_run secret);
void raw_sent(int32_t handle, std::span<const uint8_t> bytes);
void command_refused(int32_t handle, uint8_t code, uint32_t n);
void exchange_ended(int32_t handle, std::span<const uint8_t> received, byte_run secret, link_outcome outcome,
                    const decoded_answer* answer);
}  // namespace detail

// The trace points: with tracing off, each is the test of a pointer and nothing more.
inline void port_opened(int32_t handle_or_failure, std::string_view device, std::string_view note)
{
    if (active()) detail::port_opened(handle_or_failure, device, note);
}

inline void port_closed(const std::string& label, int32_t closed)
{
    if (active()) detail::port_closed(label, closed);
}

inline void frame_sent(int32_t handle, std::span<const uint8_t> frame, byte_run secret)
{
    if (active()) detail::frame_sent(handle, frame, secret);
}

inline void raw_sent(int32_t handle, std::span<const uint8_t> bytes)
{
    if (active()) detail::raw_sent(handle, bytes);
}

inline void command_refused(int32_t handle, uint8_t code, uint32_t n)
{
    if (active()) detail::command_refused(handle, code, n);
}

// The characters that came back (all of the answer, or what had arrived when the link gave up)
// and how the exchange ended; `answer` is the decoded frame when the link delivered one.
inline void exchange_ended(int32_t handle, std::span<const uint8_t> received, byte_run secret,
                           link_outcome outcome, const decoded_answer* answer)
{
    if (active()) detail::exchange_ended(handle, received, secret, outcome, answer);
}

}  // namespace korvel::trace
