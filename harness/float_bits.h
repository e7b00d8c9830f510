#pragma once
// Floats as the plug-in's interface carries them: as 32-bit patterns.

#include <bit>
#include <cstdint>

inline uint32_t FloatBits(float value) { return std::bit_cast<uint32_t>(value); }

inline float FloatFromBits(uint32_t bits) { return std::bit_cast<float>(bits); }

// A plugMain answer that carries a float in its low half.
inline float FloatOfResult(uint64_t result) { return FloatFromBits(static_cast<uint32_t>(result)); }

// NaN or an infinity: every exponent bit set.
inline bool NonFiniteBits(float value) { return (FloatBits(value) & 0x7f800000u) == 0x7f800000u; }
