/*
 * Turns two descriptions of a HID device into plain values, without touching the device. One
 * function picks the vendor and product ids out of uevent text; the other walks a binary report
 * descriptor and works out the longest input report. They share no state, and both stay within the
 * given bytes when the input is cut short.
 */
#include "hid_descriptor.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

namespace korvel::platform {

std::optional<hid_ids> parse_hid_uevent(std::string_view uevent)
{
    constexpr std::string_view key = "HID_ID=";
    std::size_t pos = 0;
    while (pos < uevent.size()) {
        std::size_t end = uevent.find('\n', pos);
        if (end == std::string_view::npos) end = uevent.size();
        const std::string_view line = uevent.substr(pos, end - pos);
        pos = end + 1;
        if (line.substr(0, key.size()) != key) continue;
        const std::string_view value = line.substr(key.size());
        const std::size_t c1 = value.find(':');
        // A search from npos finds nothing, so a missing first colon leaves c2 at npos too and the
        // next check covers both.
        const std::size_t c2 = value.find(':', c1 == std::string_view::npos ? c1 : c1 + 1);
        if (c1 == std::string_view::npos || c2 == std::string_view::npos) return std::nullopt;
        uint32_t vendor = 0, product = 0;
        const auto v = value.substr(c1 + 1, c2 - c1 - 1);
        const auto p = value.substr(c2 + 1);
        // The ids are read as 32-bit hex because the text may pad them: 0003:00001234:0000ABCD
        // gives 0x1234 and 0xABCD. Values above 0xFFFF are refused rather than cut to 16 bits.
        if (std::from_chars(v.data(), v.data() + v.size(), vendor, 16).ec != std::errc{} ||
            std::from_chars(p.data(), p.data() + p.size(), product, 16).ec != std::errc{} ||
            vendor > 0xFFFF || product > 0xFFFF)
            return std::nullopt;
        return hid_ids{static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)};
    }
    return std::nullopt;
}

input_report_layout parse_input_reports(std::span<const uint8_t> descriptor)
{
    struct globals {
        uint32_t report_size = 0;
        uint32_t report_count = 0;
        uint32_t report_id = 0;
    };
    enum : uint8_t { type_main = 0, type_global = 1 };
    enum : uint8_t {
        tag_input = 8,
        tag_report_size = 7,
        tag_report_id = 8,
        tag_report_count = 9,
        tag_push = 10,
        tag_pop = 11
    };

    globals g;
    std::vector<globals> stack;
    // Kept per id because Input items of one report may be scattered over the descriptor, with
    // other reports between them.
    std::map<uint32_t, uint64_t> bits;  // input bits per report id
    input_report_layout layout;

    std::size_t i = 0;
    while (i < descriptor.size()) {
        const uint8_t prefix = descriptor[i];
        // Must be tested before the short-item decoding, which would read 0xFE as an item with two
        // data bytes. The 3 covers the prefix, size and tag bytes.
        if (prefix == 0xFE) {  // long item: size, tag, data
            if (i + 1 >= descriptor.size()) break;
            i += 3u + descriptor[i + 1];
            continue;
        }
        // The two low bits code sizes 0, 1, 2 and 4, so 3 stands for four bytes. Prefix 0x75 thus
        // has one data byte, type 1 and tag 7, a Report Size.
        const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        // An item cut off by the end stops the walk; what was summed before it still counts.
        if (i + 1 + size > descriptor.size()) break;
        uint32_t value = 0;
        for (std::size_t k = 0; k < size; ++k)
            value |= static_cast<uint32_t>(descriptor[i + 1 + k]) << (8 * k);
        const uint8_t type = (prefix >> 2) & 3;
        const uint8_t tag = prefix >> 4;
        // The type has to be checked with the tag, since Input and Report ID both have tag 8.
        if (type == type_main && tag == tag_input) {
            // Widened to 64 bits first, as the product of two 32-bit values may not fit in 32.
            bits[g.report_id] += uint64_t{g.report_size} * g.report_count;
        } else if (type == type_global) {
            switch (tag) {
                case tag_report_size:
                    g.report_size = value;
                    break;
                case tag_report_count:
                    g.report_count = value;
                    break;
                case tag_report_id:
                    g.report_id = value;
                    // Stays set after a Pop, which restores only the globals.
                    layout.numbered = true;
                    break;
                case tag_push:
                    stack.push_back(g);
                    break;
                case tag_pop:
                    if (!stack.empty()) {
                        g = stack.back();
                        stack.pop_back();
                    }
                    break;
                default:
                    break;
            }
        }
        i += 1 + size;
    }
    uint64_t longest = 0;
    for (const auto& [id, n] : bits) longest = std::max(longest, (n + 7) / 8);
    // One byte is added for the report id whether or not the device sends one: 64 fields of 8 bits
    // give 64 bytes and a length of 65. Without input bits the length stays 0.
    if (longest > 0)
        layout.report_length = static_cast<uint32_t>(std::min<uint64_t>(longest + 1, UINT32_MAX));
    return layout;
}

}  // namespace korvel::platform
