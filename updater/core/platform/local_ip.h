// The address of this machine as its own host name resolves (IPv4).
#pragma once

#include <string>

namespace updater {

// True and the dotted address when the local host name resolves; false and
// `address` unchanged otherwise.
bool GetLocalIP(std::string& address);

}  // namespace updater
