/*
 * Module factories collected during static initialization are run by each reader's constructor,
 * and the modules then add their handlers through on(). process() takes a command through logging,
 * handler lookup and fault selection to an encoded transmission. The mutex is recursive, so a
 * handler running inside process() can call the locking methods on the same thread. The getters
 * return copies, which stay valid while recording goes on.
 */
#include "virtual_reader.h"

#include <stdexcept>

namespace korvel::sim {

namespace {

std::vector<module_factory>& factories()
{
    // Built on first use, so a registration in another source file can run before this file's own
    // statics are initialized.
    static std::vector<module_factory> list;
    return list;
}

}  // namespace

bool card_module::configure(std::string_view, std::string_view)
{
    return false;
}

module_registration::module_registration(module_factory factory)
{
    factories().push_back(factory);
}

virtual_reader::virtual_reader()
{
    // Every module exists before the first attach, so attach can look up another module whatever
    // the registration order.
    for (module_factory make : factories()) modules_.push_back(make());
    for (auto& m : modules_) m->attach(*this);
}

void virtual_reader::on(uint8_t code, handler h)
{
    // emplace keeps the existing handler when the code is taken, so a duplicate throws without
    // replacing it.
    if (!handlers_.emplace(code, std::move(h)).second)
        throw std::logic_error("two handlers for command " + std::to_string(code));
}

void virtual_reader::replace_handler(uint8_t code, handler h)
{
    auto guard = lock();
    handlers_[code] = std::move(h);
}

transmission virtual_reader::process(const command& c)
{
    auto guard = lock();
    // Logged before the check result is tested, so bad frames and unknown commands are recorded
    // too.
    log_.push_back({c.code, c.data});
    frames_.push_back(c.raw);
    answer a;
    if (!c.check_ok) {
        a.status = status_bad_frame;
    } else if (auto it = handlers_.find(c.code); it != handlers_.end()) {
        a = it->second(c.data);
    } else {
        a.status = status_unknown_command;
    }
    fault f;
    // Each command uses up one queued fault, even when its answer is an error status: after
    // inject(f, 2), two commands get f and the third a default fault.
    if (!faults_.empty()) {
        f = faults_.front();
        faults_.pop_front();
    }
    return encode_transmission(a, f);
}

std::vector<recorded_command> virtual_reader::commands() const
{
    std::lock_guard guard(mutex_);
    return log_;
}

std::vector<uint8_t> virtual_reader::stray_bytes() const
{
    std::lock_guard guard(mutex_);
    return stray_;
}

void virtual_reader::record_stray(std::span<const uint8_t> bytes)
{
    std::lock_guard guard(mutex_);
    stray_.insert(stray_.end(), bytes.begin(), bytes.end());
}

std::vector<std::vector<uint8_t>> virtual_reader::frames() const
{
    std::lock_guard guard(mutex_);
    return frames_;
}

std::size_t virtual_reader::late_characters_sent() const
{
    std::lock_guard guard(mutex_);
    return late_characters_;
}

void virtual_reader::note_late_characters(std::size_t n)
{
    std::lock_guard guard(mutex_);
    late_characters_ += n;
}

std::vector<std::vector<uint8_t>> virtual_reader::usb_reports() const
{
    std::lock_guard guard(mutex_);
    return usb_reports_;
}

void virtual_reader::record_usb_report(std::span<const uint8_t> report)
{
    std::lock_guard guard(mutex_);
    usb_reports_.emplace_back(report.begin(), report.end());
}

void virtual_reader::clear_log()
{
    std::lock_guard guard(mutex_);
    // Queued faults and the late character count survive this.
    log_.clear();
    stray_.clear();
    frames_.clear();
    usb_reports_.clear();
}

void virtual_reader::inject(const fault& f, int count)
{
    std::lock_guard guard(mutex_);
    // New faults queue behind those already waiting; a count of zero or less adds none.
    for (int i = 0; i < count; ++i) faults_.push_back(f);
}

void virtual_reader::clear_faults()
{
    std::lock_guard guard(mutex_);
    faults_.clear();
}

card_module* virtual_reader::module_named(std::string_view name)
{
    // The first match wins, and the reader keeps ownership of the module returned.
    for (auto& m : modules_)
        if (m->name() == name) return m.get();
    return nullptr;
}

}  // namespace korvel::sim
