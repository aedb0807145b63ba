// A key file is for its owner's eyes: while an OwnerOnlyFiles lives, the files this
// process makes are readable and writable by their owner alone. On Windows a new
// file takes the access rules of its folder (the program folder's, set by the
// installer), so there is nothing to change there.
#pragma once

#ifndef _WIN32
#  include <sys/stat.h>
#endif

namespace korvel {

class OwnerOnlyFiles {
public:
#ifdef _WIN32
    OwnerOnlyFiles() = default;
#else
    OwnerOnlyFiles() : old_(::umask(077)) {}
    ~OwnerOnlyFiles()
    {
        ::umask(old_);
    }

private:
    mode_t old_;
#endif
public:
    OwnerOnlyFiles(const OwnerOnlyFiles&) = delete;
    OwnerOnlyFiles& operator=(const OwnerOnlyFiles&) = delete;
};

}  // namespace korvel
