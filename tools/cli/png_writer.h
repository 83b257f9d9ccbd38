// Minimal PNG encoder: 8-bit RGB, no filtering, stored (uncompressed)
// deflate blocks, so it needs no compression library.
#ifndef HALYX_CLI_PNG_WRITER_H
#define HALYX_CLI_PNG_WRITER_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace halyx::cli {

std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);
std::uint32_t Adler32(std::span<const std::uint8_t> data);

// Encodes `width` x `height` pixels of packed RGB bytes (row by row) as a
// PNG file image. Empty when the size is zero or `rgb` has the wrong length.
std::vector<std::uint8_t> EncodePng(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgb);

// EncodePng and write the bytes to `path`; false (with `error` set) on failure.
bool WritePng(const std::string& path, std::uint32_t width, std::uint32_t height,
              std::span<const std::uint8_t> rgb, std::string& error);

}  // namespace halyx::cli

#endif  // HALYX_CLI_PNG_WRITER_H
