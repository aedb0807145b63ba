// The one command-and-answer exchange with the reader.
#pragma once

#include <cstdint>

#include "reader/link/port_registry.h"

namespace korvel {

// Sends command `code` with n data bytes on the handle's port and receives the answer.
// 0: status 0, the data in answer (at most 2042 bytes) and their count in answer_length.
// -s: the reader answered status s; -39: closed USB handle; -1: any link or frame failure.
// answer and answer_length are written only on 0.
int32_t reader_exchange(int32_t handle, uint8_t code, const uint8_t* data, uint32_t n, uint8_t* answer,
                        uint32_t* answer_length);

// Sends a finished frame on the handle's port; on 0 the validated answer frame is in answer
// (4096 bytes) and its length in characters in answer_length.
int32_t port_transceive(int32_t handle, const uint8_t* frame, uint32_t frame_length, uint8_t* answer,
                        uint32_t* answer_length);

// The two transports of port_transceive: one finished frame out, one validated answer frame in.
int32_t serial_transceive(platform::serial_port& port, const uint8_t* frame, uint32_t frame_length, uint8_t* answer,
                          uint32_t* answer_length);
int32_t hid_transceive(hid_device& device, const uint8_t* frame, uint32_t frame_length, uint8_t* answer,
                       uint32_t* answer_length);

}  // namespace korvel
