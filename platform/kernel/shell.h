// Starting other programs: the desktop's opener for a web address, and a new
// copy of this program. Both start detached with an argument vector (never a
// shell), are not waited for, and are reaped, so no zombie stays behind.
#pragma once

#include "platform/types.h"

namespace os {

using HINSTANCE = std::intptr_t;

// The opener's answer: above 32 on success, as the original platform reports it.
constexpr HINSTANCE SE_ERR_NOASSOC = 31;
constexpr HINSTANCE SE_ERR_FNF = 2;

// "open" with an "http://" or "https://" address starts $BROWSER (its first
// entry) or else xdg-open with the address as its one argument. Any other file
// or verb is refused with SE_ERR_NOASSOC: nothing else is opened this way.
HINSTANCE ShellExecuteA(void* owner, const char* verb, const char* file, const char* parameters,
                        const char* directory, int showCommand);

struct STARTUPINFOA {
  DWORD cb;
  DWORD dwFlags;
  WORD wShowWindow;
};
constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;

// Starts a new copy of this program (the design's "Tivesta.exe" is this
// program's own file); FALSE when it cannot be started.
BOOL CreateProcessA(const char* applicationName, const STARTUPINFOA* startup);

}  // namespace os
