// The fuzz input as the fuzz targets' scripted peers read it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel::fuzzing {

// The fuzz input, taken a byte at a time; zeros once it is used up.
class script {
public:
    script(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    bool done() const { return at_ >= size_; }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace korvel::fuzzing
