// The updater's message boxes, with the window's title and Chinese buttons' meaning.
#pragma once

#include <windows.h>

#include <string>

// A question with Yes and No; true for Yes.
bool askYesNo(HWND owner, const char* utf8);
// A notice with OK; `detail` (UTF-8, may be empty) beneath the text.
void inform(HWND owner, const char* utf8, const std::string& detail);
