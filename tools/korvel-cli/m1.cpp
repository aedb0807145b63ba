// Subcommands and demo steps of M1 cards: serial number, blocks, a sector dump, value blocks.
#include <cstdio>
#include <string>
#include <vector>

#include "sim/cards/m1_card.h"
#include "sim/virtual_reader.h"
#include "tools/korvel-cli/cli.h"

namespace korvel::cli {

namespace {

// Works with a card of 16 sectors of four blocks: shows its serial number, reads and writes
// blocks, dumps the sectors and changes value blocks. Arguments are checked before the reader is
// used, and bad ones return 2. Apart from the serial number, every access goes through
// open_sector, which activates the card and authenticates the block's sector before the block
// itself is touched. The demo steps call the same command functions with a copied context and
// arguments of their own.
constexpr uint8_t request_all_cards = 1;
constexpr uint8_t key_a_mode = 0x00;
constexpr uint8_t key_b_mode = 0x04;
// 16 sectors of 4 blocks give blocks 0 to 63, the range parse_block accepts, so the two must
// change together.
constexpr int sectors = 16;

int usage_error(const std::string& usage)
{
    std::fprintf(stderr, "usage: korvel-cli %s\n", usage.c_str());
    return 2;
}

// The optional trailing "[KEY] [a|b]" of the block commands: the transport key FF..FF and key A
// unless given.
struct key_choice {
    uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t mode = key_a_mode;
};

std::optional<key_choice> parse_key(const std::vector<std::string>& args, std::size_t first)
{
    key_choice k;
    // first is the index where the optional key would stand. For m1 read it is 1, so more than
    // three arguments are refused.
    if (args.size() > first + 2) return std::nullopt;
    if (args.size() > first) {
        // Six bytes are twelve hex digits. The size check also keeps the copy below within k.key.
        const auto key = parse_hex(args[first]);
        if (!key || key->size() != 6) return std::nullopt;
        std::copy(key->begin(), key->end(), k.key);
    }
    if (args.size() > first + 1) {
        // The letter is accepted only after a key, because the positions are fixed: in "m1 read 4
        // b" the b is taken as the key and refused.
        if (args[first + 1] != "a" && args[first + 1] != "b") return std::nullopt;
        k.mode = args[first + 1] == "b" ? key_b_mode : key_a_mode;
    }
    return k;
}

std::optional<uint8_t> parse_block(const std::string& text)
{
    // The upper limit of 63 makes the cast lossless and keeps block / 4 within sectors 0 to 15.
    const auto n = parse_number(text, 0, 63);
    if (!n) return std::nullopt;
    return static_cast<uint8_t>(*n);
}

// Activates the card in the field and authenticates the sector of `block`; says which step failed.
bool open_sector(int32_t handle, uint8_t block, const key_choice& k)
{
    // Needed only as the output of qx_card, which has to activate the card before authentication;
    // the serial number is not used here.
    uint8_t serial[4];
    if (qx_card(handle, request_all_cards, serial) != 0) {
        std::printf("no M1 card answers in the field\n");
        return false;
    }
    if (qx_authentication_pass(handle, k.mode, block, k.key) != 0) {
        // Four blocks make a sector, so block 5 is named as sector 1. The message is printed here,
        // which is why callers just return 1.
        std::printf("sector %d: authentication with key %s %s failed\n", block / 4,
                    k.mode == key_b_mode ? "B" : "A", hex(k.key, 6).c_str());
        return false;
    }
    return true;
}

int uid(context& ctx)
{
    if (!ctx.args.empty()) return usage_error("m1 uid");
    uint8_t serial[4];
    const int32_t result = qx_card(ctx.handle, request_all_cards, serial);
    if (result == 0) std::printf("card serial number: %s\n", hex(serial, 4).c_str());
    return report("activate the M1 card", result);
}

int32_t read_block(int32_t handle, uint8_t block)
{
    // 16 bytes make 32 hex digits, plus the closing NUL.
    char text[33];
    const int32_t result = qx_read_hex(handle, block, text);
    if (result == 0) std::printf("block %2d: %s\n", block, text);
    return result;
}

int read(context& ctx)
{
    static const std::string usage = "m1 read BLOCK [KEY] [a|b]";
    if (ctx.args.empty()) return usage_error(usage);
    const auto block = parse_block(ctx.args[0]);
    const auto k = parse_key(ctx.args, 1);
    if (!block || !k) return usage_error(usage);
    if (!open_sector(ctx.handle, *block, *k)) return 1;
    // read_block runs while the arguments are evaluated, so the block's contents are printed
    // before the result line.
    return report("read block " + std::to_string(*block), read_block(ctx.handle, *block));
}

int write(context& ctx)
{
    static const std::string usage = "m1 write BLOCK HEX32 [KEY] [a|b]";
    if (ctx.args.size() < 2) return usage_error(usage);
    const auto block = parse_block(ctx.args[0]);
    const auto data = parse_hex(ctx.args[1]);
    const auto k = parse_key(ctx.args, 2);
    // qx_write gets a pointer without a length, so the data must be exactly 16 bytes before it is
    // passed on.
    if (!block || !data || data->size() != 16 || !k) return usage_error(usage);
    if (!open_sector(ctx.handle, *block, *k)) return 1;
    return report("write block " + std::to_string(*block), qx_write(ctx.handle, *block, data->data()));
}

// Every sector with one key; a sector that does not authenticate is named and the dump goes on.
int dump(context& ctx)
{
    const auto k = parse_key(ctx.args, 0);
    if (!k) return usage_error("m1 dump [KEY] [a|b]");
    int unread = 0;
    for (int sector = 0; sector < sectors; ++sector) {
        const auto first = static_cast<uint8_t>(sector * 4);
        // The card is activated again for each sector. A refused authentication ends an M1 card's
        // active state, so the next sector could not be tried without this.
        bool ok = open_sector(ctx.handle, first, *k);
        // Stops at the sector's first failing block. Blocks already printed stay on the screen,
        // but the sector counts as unread.
        for (uint8_t block = first; ok && block < first + 4; ++block) ok = read_block(ctx.handle, block) == 0;
        if (!ok) ++unread;
    }
    std::printf("%d of %d sectors read\n", sectors - unread, sectors);
    return unread == 0 ? 0 : 1;
}

int value(context& ctx)
{
    static const std::string usage =
        "m1 value get|inc|dec|init BLOCK [AMOUNT] [KEY] [a|b]   (AMOUNT for inc, dec, init)";
    if (ctx.args.size() < 2) return usage_error(usage);
    const std::string& op = ctx.args[0];
    const bool needs_amount = op == "inc" || op == "dec" || op == "init";
    if (!needs_amount && op != "get") return usage_error(usage);
    const auto block = parse_block(ctx.args[1]);
    // Starts at 0 so that get, which takes no amount, passes the check below. For the other
    // operations a missing or bad amount makes it empty.
    std::optional<long long> amount = 0;
    // The limit is UINT32_MAX, so the later cast to uint32_t loses nothing.
    if (needs_amount) amount = ctx.args.size() > 2 ? parse_number(ctx.args[2], 0, UINT32_MAX) : std::nullopt;
    // With an amount the key stands at index 3, as in "inc 5 10 KEY"; for get it stands at index
    // 2, as in "get 5 KEY".
    const auto k = parse_key(ctx.args, needs_amount ? 3 : 2);
    if (!block || !amount || !k) return usage_error(usage);
    if (!open_sector(ctx.handle, *block, *k)) return 1;
    const auto n = static_cast<uint32_t>(*amount);
    int32_t result = 0;
    if (op == "inc")
        result = qx_increment(ctx.handle, *block, n);
    else if (op == "dec")
        result = qx_decrement(ctx.handle, *block, n);
    else if (op == "init")
        result = qx_initval(ctx.handle, *block, n);
    // get has changed nothing and goes straight to the reading. A failed change returns here, so
    // no value is shown after it.
    if (needs_amount &&
        report(op + " value block " + std::to_string(*block) + " by " + std::to_string(n), result) != 0)
        return 1;
    uint32_t now = 0;
    // Reads the block back from the card, so what is printed is not worked out from the amount.
    result = qx_readval(ctx.handle, *block, &now);
    if (result == 0) std::printf("block %d holds the value %u (0x%08X)\n", *block, now, now);
    return report("read value block " + std::to_string(*block), result);
}

const subcommand_registration uid_command{
    {"m1 uid", "", "activates the M1 card and shows its serial number", uid}};
const subcommand_registration read_command{
    {"m1 read", "BLOCK [KEY] [a|b]", "reads a 16-byte block (key FFFFFFFFFFFF, key A unless given)", read}};
const subcommand_registration write_command{
    {"m1 write", "BLOCK HEX32 [KEY] [a|b]", "writes a 16-byte block", write}};
const subcommand_registration dump_command{
    {"m1 dump", "[KEY] [a|b]", "reads every sector with one key and names those that refuse it", dump}};
const subcommand_registration value_command{
    {"m1 value", "get|inc|dec|init BLOCK [AMOUNT] [KEY] [a|b]", "works with a value block", value}};

const demo_registration read_step{
    {120, "M1 card: activate, authenticate sector 1, read block 4 (0x42-0x44, 0x4F, 0x48)", [](context& ctx) {
         // Block 4 is the first block of sector 1, and the text fills its 16 bytes exactly. The
         // lock is released at the end of this block, before the read starts.
         if (ctx.virtual_reader) {
             auto guard = ctx.virtual_reader->lock();
             auto& card = ctx.virtual_reader->module<sim::m1_card>();
             card.blocks[4] = {'P', 'H', 'A', 'R', 'M', 'A', 'C', 'Y',
                               ' ', 'C', 'A', 'R', 'D', ' ', '0', '1'};
         }
         // A copy, so these arguments do not reach the context shared with the later steps.
         context step = ctx;
         step.args = {"4"};
         return read(step) == 0;
     }}};

const demo_registration value_step{
    {130, "M1 value block: set 1000, take 250 off (0x4A, 0x4C, 0x4D)", [](context& ctx) {
         context step = ctx;
         // init has to come first, because dec works only on a block already in value format.
         step.args = {"init", "5", "1000"};
         if (value(step) != 0) return false;
         // 1000 less 250 leaves 750, which value prints as 0x000002EE.
         step.args = {"dec", "5", "250"};
         return value(step) == 0;
     }}};

}  // namespace

}  // namespace korvel::cli
