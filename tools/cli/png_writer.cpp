#include "png_writer.h"

#include <zlib.h>

#include <array>

namespace halyx::cli {
namespace {

constexpr std::size_t kBytesPerPixel = 3;
constexpr std::size_t kIdatBytes = 64 * 1024;  // compressed bytes per IDAT chunk
constexpr std::uint8_t kFilterNone = 0;
constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

struct PngWriter::Stream {
    z_stream z{};
    bool open = false;
    ~Stream() {
        if (open) deflateEnd(&z);
    }
};

PngWriter::PngWriter(std::ostream& out, std::uint32_t width, std::uint32_t height)
    : out_(out), width_(width), height_(height), stream_(std::make_unique<Stream>()) {
    out_.write(reinterpret_cast<const char*>(kSignature.data()), kSignature.size());
    std::vector<std::uint8_t> ihdr;
    PutU32(ihdr, width);
    PutU32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit, truecolour, deflate, adaptive filters, no interlace
    PutChunk("IHDR", ihdr);
    if (width == 0 || height == 0) {
        Fail("image size must be at least 1 x 1");
        return;
    }
    stream_->open = deflateInit(&stream_->z, Z_DEFAULT_COMPRESSION) == Z_OK;
    if (!stream_->open) Fail("zlib: cannot start compression");
    line_.reserve(1 + std::size_t{width} * kBytesPerPixel);
    chunk_.resize(kIdatBytes);
    stream_->z.next_out = chunk_.data();
    stream_->z.avail_out = static_cast<uInt>(chunk_.size());
}

PngWriter::~PngWriter() = default;

bool PngWriter::Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
}

void PngWriter::PutChunk(const char type[4], std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(body.size() + 12);
    PutU32(bytes, static_cast<std::uint32_t>(body.size()));
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), bytes.data() + 4, static_cast<uInt>(bytes.size() - 4));
    PutU32(bytes, static_cast<std::uint32_t>(crc));
    out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs deflate over the pending input; every full output buffer becomes an
// IDAT chunk. With Z_FINISH, also writes the last partial chunk.
bool PngWriter::Deflate(int flush) {
    z_stream& z = stream_->z;
    for (;;) {
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR) return Fail("zlib: compression failed");
        const bool full = z.avail_out == 0;
        const bool done = flush == Z_FINISH && rc == Z_STREAM_END;
        if (full || done) {
            PutChunk("IDAT", std::span(chunk_).first(chunk_.size() - z.avail_out));
            z.next_out = chunk_.data();
            z.avail_out = static_cast<uInt>(chunk_.size());
        }
        if (done) return true;
        if (!full && z.avail_in == 0 && flush != Z_FINISH) return true;
    }
}

bool PngWriter::WriteRow(std::span<const std::uint8_t> rgb) {
    if (!error_.empty()) return false;
    if (rgb.size() != std::size_t{width_} * kBytesPerPixel) return Fail("row has the wrong length");
    if (rows_ == height_) return Fail("more rows than the image height");
    line_.assign(1, kFilterNone);
    line_.insert(line_.end(), rgb.begin(), rgb.end());
    stream_->z.next_in = line_.data();
    stream_->z.avail_in = static_cast<uInt>(line_.size());
    ++rows_;
    if (!Deflate(Z_NO_FLUSH)) return false;
    if (!out_) return Fail("write failed");
    return true;
}

bool PngWriter::Finish() {
    if (!error_.empty()) return false;
    if (rows_ != height_) return Fail("image ends after " + std::to_string(rows_) + " of " + std::to_string(height_) + " rows");
    if (!Deflate(Z_FINISH)) return false;
    PutChunk("IEND", {});
    out_.flush();
    if (!out_) return Fail("write failed");
    return true;
}

}  // namespace halyx::cli
