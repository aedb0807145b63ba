// The identity card's photo: the raw bytes of the record, and their conversion into a bitmap by
// the outside decoder, which works on two files of fixed names in the current directory.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "korvel.h"
#include "identity_record.h"
#include "photo_platform.h"
#include "reader/link/link.h"

using namespace korvel;

namespace {

constexpr char photo_file[] = "~tmp.wlt";
constexpr char bitmap_file[] = "~tmp.bmp";

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

void remove_temporary_files()
{
    std::remove(bitmap_file);
    std::remove(photo_file);
}

// Writes the photo to a fresh photo file. Files left under either name are removed first: a stale
// bitmap must never pass for the decoder's output, and a link must not redirect the write.
bool write_photo_file(const identity_record& record)
{
    remove_temporary_files();
    file_ptr file(create_new_file(photo_file));
    if (!file) return false;
    const auto length = static_cast<std::size_t>(record.photo_length);
    const bool written = std::fwrite(record.photo, 1, length, file.get()) == length;
    if (std::fclose(file.release()) == 0 && written) return true;
    std::remove(photo_file);
    return false;
}

enum class conversion { no_photo_file, not_decoded, decoded };

conversion convert_photo(const identity_record& record)
{
    if (!write_photo_file(record)) return conversion::no_photo_file;
    return run_photo_decoder(photo_file) == 1 ? conversion::decoded : conversion::not_decoded;
}

// The decoder's bitmap, whole; empty when it cannot be read.
std::optional<std::vector<uint8_t>> read_bitmap()
{
    file_ptr file(std::fopen(bitmap_file, "rb"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return std::nullopt;
    const long length = std::ftell(file.get());
    if (length < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return std::nullopt;
    std::vector<uint8_t> bitmap(static_cast<std::size_t>(length));
    if (std::fread(bitmap.data(), 1, bitmap.size(), file.get()) != bitmap.size()) return std::nullopt;
    return bitmap;
}

bool copy_bitmap(const char* destination)
{
    return destination && copy_file_replacing(bitmap_file, destination);
}

}  // namespace

extern "C" {

KORVEL_API const uint8_t* KORVEL_CALL QX_i_d_query_photo(intptr_t id)
{
    return record_at(id).photo;
}

KORVEL_API int32_t KORVEL_CALL QX_i_d_query_photo_len(intptr_t id)
{
    return guarded(result::failed, [&] { return record_at(id).photo_length; });
}

KORVEL_API int32_t KORVEL_CALL QX_i_d_query_photo_2(intptr_t id, uint8_t* photo)
{
    return guarded(result::failed, [&] {
        const identity_record& record = record_at(id);
        std::copy_n(record.photo, record.photo_length, photo);
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL QX_i_d_query_photo_file(intptr_t id, const char* bmp_path)
{
    return guarded(result::failed, [&] {
        const conversion c = convert_photo(record_at(id));
        if (c == conversion::no_photo_file) return result::failed;
        // A photo that the decoder did not convert writes no file and is no failure; a bitmap that
        // cannot be written to the destination is.
        const bool copy_failed = c == conversion::decoded && !copy_bitmap(bmp_path);
        remove_temporary_files();
        return copy_failed ? -1 : 0;
    });
}

KORVEL_API int32_t KORVEL_CALL QX_i_d_query_photo_bmp_buffer(intptr_t id, uint8_t* bmp, uint32_t* size)
{
    return guarded(result::failed, [&] {
        const conversion c = convert_photo(record_at(id));
        if (c == conversion::no_photo_file) return result::failed;
        if (c == conversion::decoded) {
            // An unreadable bitmap or a buffer too small returns at once: both files stay until the next
            // conversion removes them.
            const auto bitmap = read_bitmap();
            if (!bitmap || bitmap->size() > *size) return result::failed;
            std::copy(bitmap->begin(), bitmap->end(), bmp);
            *size = static_cast<uint32_t>(bitmap->size());
        }
        remove_temporary_files();
        return result::ok;
    });
}

}  // extern "C"
