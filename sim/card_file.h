// Card files: an INI-like text that sets up a virtual reader. Each [section] names a card module;
// its key = value lines go to that module. Lines starting with # or ; are comments.
#pragma once

#include <string>

#include "virtual_reader.h"

namespace korvel::sim {

// Applies the card file's text to the reader. Returns an empty string, or the first problem found
// ("line 7: unknown section [foo]").
std::string load_card_text(virtual_reader& reader, const std::string& text);
std::string load_card_file(virtual_reader& reader, const std::string& path);

}  // namespace korvel::sim
