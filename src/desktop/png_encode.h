#pragma once
// PNG encoding of screen pictures: 8-bit RGB (colour type 2), IHDR, IDAT and
// IEND only, tuned for speed over size since a live view waits on it.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

//! Fills `rgb` (width × 3 bytes) with row `y` of the picture.
using RowSource = std::function<void(uint32_t y, uint8_t* rgb)>;

//! The PNG bytes, or the encoder's error text. Rows are asked for in order,
//! one at a time, so no second full-size copy of the picture is made.
[[nodiscard]] std::expected<std::string, std::string> encodeRGBPNG(uint32_t width, uint32_t height,
                                                                   const RowSource& row);
