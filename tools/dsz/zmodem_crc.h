// The two checks ZMODEM and YMODEM frames carry: CRC-16 (XMODEM's, the
// polynomial 0x1021 from zero) and CRC-32 (the IEEE one, bits reversed,
// from all ones). A frame is whole when the check run over its bytes and
// the check bytes that follow them gives zero (CRC-16) or kCrc32Residue.
#pragma once

#include <cstdint>

namespace dsz {

// CRC-16 with one more byte.
std::uint16_t crc16_add(std::uint16_t crc, std::uint8_t byte);
// CRC-32 with one more byte (no final inversion).
std::uint32_t crc32_add(std::uint32_t crc, std::uint8_t byte);

inline constexpr std::uint32_t kCrc32Start = 0xFFFFFFFFu;
inline constexpr std::uint32_t kCrc32Residue = 0xDEBB20E3u;

}  // namespace dsz
