// The virtual reader: takes command frames, answers them through per-command handlers that the
// card modules register, records every command it receives and injects faults on demand.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame_codec.h"

namespace korvel::sim {

class virtual_reader;

// Status bytes of the reader itself (card modules choose their own for card conditions).
inline constexpr uint8_t status_bad_frame = 0x7E;        // check byte or hex digits wrong
inline constexpr uint8_t status_unknown_command = 0x7F;  // no handler for the code

using handler = std::function<answer(std::span<const uint8_t> data)>;

// One kind of virtual card or reader part. Modules are created with every virtual reader, attach
// their handlers, and read their settings from a section of a card file.
class card_module {
public:
    virtual ~card_module() = default;
    virtual std::string_view name() const = 0;
    virtual void attach(virtual_reader& reader) = 0;
    // One key = value line of the module's section; false when the key is not the module's.
    virtual bool configure(std::string_view key, std::string_view value);
};

using module_factory = std::unique_ptr<card_module> (*)();

// A module source declares `static const module_registration reg{[] { return ...; }};`.
struct module_registration {
    explicit module_registration(module_factory factory);
};

struct recorded_command {
    uint8_t code = 0;
    std::vector<uint8_t> data;
    bool operator==(const recorded_command&) const = default;
};

class virtual_reader {
public:
    virtual_reader();
    virtual_reader(const virtual_reader&) = delete;
    virtual_reader& operator=(const virtual_reader&) = delete;

    // Registers the handler of a command code (one per code).
    void on(uint8_t code, handler h);
    // Puts a handler in place of whatever answers the code (tests scripting an answer).
    void replace_handler(uint8_t code, handler h);

    // Runs one received command and returns what goes back on the line.
    transmission process(const command& c);

    // The commands received so far, oldest first; stray bytes received outside frames.
    std::vector<recorded_command> commands() const;
    std::vector<uint8_t> stray_bytes() const;
    void record_stray(std::span<const uint8_t> bytes);
    // Every command frame's characters as received.
    std::vector<std::vector<uint8_t>> frames() const;
    // Characters the transports have sent after finished answers (the trailing fault).
    std::size_t late_characters_sent() const;
    void note_late_characters(std::size_t n);
    // Every feature report received on virtual USB, report id first.
    std::vector<std::vector<uint8_t>> usb_reports() const;
    void record_usb_report(std::span<const uint8_t> report);
    void clear_log();

    // The next `count` answers carry the fault.
    void inject(const fault& f, int count = 1);
    void clear_faults();

    // The module of a type; every module exists once per reader.
    template <class M>
    M& module()
    {
        for (auto& m : modules_)
            if (auto* p = dynamic_cast<M*>(m.get())) return *p;
        throw std::logic_error("no such card module");
    }
    card_module* module_named(std::string_view name);

    // Handlers run with this lock held; a test that changes a module while a transport runs holds
    // it too.
    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

    // USB presentation of the reader.
    uint16_t usb_vendor_id = 0x0471;
    uint16_t usb_product_id = 0x7003;
    uint32_t usb_input_report_length = 65;  // report id included
    bool usb_refuse_features = false;

private:
    mutable std::recursive_mutex mutex_;
    std::map<uint8_t, handler> handlers_;
    std::vector<std::unique_ptr<card_module>> modules_;
    std::vector<recorded_command> log_;
    std::vector<uint8_t> stray_;
    std::vector<std::vector<uint8_t>> frames_;
    std::vector<std::vector<uint8_t>> usb_reports_;
    std::size_t late_characters_ = 0;
    std::deque<fault> faults_;
};

}  // namespace korvel::sim
