/*
 * Turns a command code and a status byte into English through constant tables. The command is
 * first matched to a family by its code range, and the status is then looked up in that family's
 * own list. Both lookups answer an unknown code with an empty string, never a null pointer, so
 * callers can build a std::string from the result directly. The texts are literals and stay valid
 * for the whole run of the program.
 */
#include "status_meaning.h"

#include <array>
#include <span>

namespace korvel {

namespace {

struct status_entry {
    uint8_t status;
    const char* meaning;
};

// A run of command codes, both ends included, that share a name and a status list. The span only
// refers to its list, so the list must outlive the table, as the constant arrays here do.
struct family {
    const char* name;
    uint8_t first_command;
    uint8_t last_command;
    std::span<const status_entry> statuses;
};

// Shared by all four "reader" rows of the families table, so a change here alters the texts for
// each of those ranges.
constexpr status_entry reader_statuses[] = {
    {0x02, "the command's data have the wrong length or a value the reader does not take"},
    {0x03, "the range goes beyond the reader's memory"},
};
constexpr status_entry m1_statuses[] = {
    {0x02, "the command's data have the wrong length, or an unknown mode or cascade level"},
    {0x03, "block or sector number out of range, or a trailer where a value block belongs"},
    {0x04, "no card answers (none in the field, halted, another serial number, or not selected)"},
    {0x08, "authentication failed: wrong key"},
    {0x09, "block outside the authenticated sector"},
    {0x0A, "not a value block"},
    {0x0B, "no key kept under that mode and sector"},
    {0x0C, "block 0 is read-only"},
    {0x0D, "value out of range"},
};
constexpr status_entry contactless_cpu_statuses[] = {
    {0x02, "the command's data have the wrong length, or an unknown block type"},
    {0x04, "no card in the field"},
    {0x05, "the card has not been activated"},
};
constexpr status_entry contact_cpu_statuses[] = {
    {0x02, "the command's data have the wrong length, or the APDU's length byte disagrees with it"},
    {0x04, "no card in the chosen slot"},
    {0x05, "the card has not been reset"},
    {0x06, "no such slot"},
};
// One list serves the AT24Cxx, SLE4428 and SLE4442 rows, although an entry such as the PSC ones
// need not apply to each card.
constexpr status_entry memory_card_statuses[] = {
    {0x62, "no card"},
    {0x63, "the command's data do not have its layout"},
    {0x64, "the range goes beyond the card's memory"},
    {0x65, "write before the PSC was presented"},
    {0x66, "wrong PSC"},
    {0x67, "the card is locked (no PSC tries left)"},
};
constexpr status_entry stripe_statuses[] = {
    {0x02, "the command's data are not one byte"},
    {0x31, "no card swiped in time"},
};
constexpr status_entry pin_statuses[] = {
    {0x02, "the command's data are not one byte"},
    {0x32, "no PIN entered in time"},
};
constexpr status_entry lcd_statuses[] = {
    {0x02, "the command's data have the wrong length"},
    {0x33, "line, position or clear value out of range"},
};
constexpr status_entry terminal_statuses[] = {
    {0x02, "the command's data have the wrong length"},
    {0x71, "the reader refused the value"},
};
constexpr status_entry identity_statuses[] = {
    {0x80, "no identity card in the field"},
    {0x81, "the identity card could not be read"},
};
constexpr status_entry social_security_statuses[] = {
    {0x80, "no social-security card in the reader"},
};

// The ranges do not overlap, so each code has at most one family; keep it so, because the search
// takes the first match. A family may need several rows: 0x53 belongs to the identity card and
// splits the contactless CPU card into 0x50 to 0x52 and 0x54. Codes in the gaps, such as 0x55,
// have no family.
constexpr family families[] = {
    {"identity card", 0x01, 0x01, identity_statuses},
    {"reader", 0x10, 0x11, reader_statuses},
    {"LCD", 0x12, 0x17, lcd_statuses},
    {"reader", 0x21, 0x2A, reader_statuses},
    {"contact CPU card", 0x30, 0x32, contact_cpu_statuses},
    {"magnetic stripe", 0x36, 0x36, stripe_statuses},
    {"PIN pad", 0x38, 0x38, pin_statuses},
    {"reader", 0x40, 0x41, reader_statuses},
    {"M1 card", 0x42, 0x4F, m1_statuses},
    {"contactless CPU card", 0x50, 0x52, contactless_cpu_statuses},
    {"identity card", 0x53, 0x53, identity_statuses},
    {"contactless CPU card", 0x54, 0x54, contactless_cpu_statuses},
    {"reader", 0x58, 0x60, reader_statuses},
    {"AT24Cxx card", 0x80, 0x86, memory_card_statuses},
    {"SLE4428 card", 0x90, 0x97, memory_card_statuses},
    {"SLE4442 card", 0xA0, 0xA9, memory_card_statuses},
    {"social-security card", 0xE7, 0xE7, social_security_statuses},
    {"terminal settings", 0xF0, 0xF9, terminal_statuses},
};

const family* family_of(uint8_t command)
{
    // The loop variable must be a reference, since its address is returned and has to point into
    // the table, not at a copy.
    for (const family& f : families)
        if (command >= f.first_command && command <= f.last_command) return &f;
    return nullptr;
}

}  // namespace

const char* command_family(uint8_t command)
{
    const family* f = family_of(command);
    return f ? f->name : "";
}

// Status 0x04 to command 0x4A finds the M1 text about no card answering, but to command 0x91 it
// gives "", because the memory cards report a missing card as 0x62. An empty result does not tell
// an unknown command from an unlisted status.
const char* status_meaning(uint8_t command, uint8_t status)
{
    const family* f = family_of(command);
    if (!f) return "";
    for (const status_entry& e : f->statuses)
        if (e.status == status) return e.meaning;
    return "";
}

}  // namespace korvel
