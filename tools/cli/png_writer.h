// PNG output for previews: 8-bit RGB written row by row, compressed with
// zlib as it goes, so an image never has to sit in memory whole.
#ifndef HALYX_CLI_PNG_WRITER_H
#define HALYX_CLI_PNG_WRITER_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace halyx::cli {

// Thread contract: one thread uses a writer.
class PngWriter {
public:
    // Writes the file header for a `width` x `height` image (both at least
    // 1) to `out`, which must outlive the writer.
    PngWriter(std::ostream& out, std::uint32_t width, std::uint32_t height);
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // One row of `width` pixels, 3 bytes each. False (with error() set) for
    // a row of the wrong length, a row beyond `height`, or a failed write.
    bool WriteRow(std::span<const std::uint8_t> rgb);

    // Ends the image; false when rows are missing or a write failed.
    bool Finish();

    const std::string& error() const { return error_; }

private:
    struct Stream;
    bool Deflate(int flush);
    void PutChunk(const char type[4], std::span<const std::uint8_t> body);
    bool Fail(std::string message);

    std::ostream& out_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t rows_ = 0;
    std::unique_ptr<Stream> stream_;
    std::vector<std::uint8_t> line_;   // filter byte + one row
    std::vector<std::uint8_t> chunk_;  // compressed bytes of the next IDAT
    std::string error_;
};

}  // namespace halyx::cli

#endif  // HALYX_CLI_PNG_WRITER_H
