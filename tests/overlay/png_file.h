// Writes an RGB picture as a PNG file (uncompressed deflate blocks), so the
// tests can keep what the overlay drew as an artifact one can look at.
#pragma once

#include <cstdint>
#include <string>

// `pixels` holds width x height values 0x00RRGGBB, row by row. Returns true
// when the whole file was written.
bool WritePng(const std::string& path, int width, int height, const std::uint32_t* pixels);
