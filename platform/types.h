// The scalar types of the OS interface the utility was written against, so that
// record layouts and signatures above the platform layer keep their familiar shape.
#pragma once

#include <cstdint>

namespace os {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using ULONG = std::uint32_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

}  // namespace os
