#include "file_io.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace halyx::cli {
namespace {

std::string Reason(int error_number) {
    return error_number != 0 ? std::generic_category().message(error_number) : "input/output error";
}

bool IsDirectory(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out, std::string& error) {
    const std::string prefix = "cannot read " + path + ": ";
    // Opening a directory for reading succeeds on some systems; only reading
    // it fails, and not in every C++ library without an exception.
    if (IsDirectory(path)) {
        error = prefix + Reason(EISDIR);
        return false;
    }
    if (IsDeviceNode(path)) {
        error = prefix + "a device, not a file";
        return false;
    }
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = prefix + Reason(errno);
        return false;
    }
    std::string text;
    char chunk[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, got);
    if (std::ferror(file.get()) != 0) {
        error = prefix + Reason(errno);
        return false;
    }
    out = std::move(text);
    return true;
}

bool WriteWholeFile(const std::string& path, std::string_view data, std::string& error) {
    OutputFile file;
    if (file.Open(path)) file.stream().write(data.data(), static_cast<std::streamsize>(data.size()));
    if (file.Close()) return true;
    error = file.error();
    return false;
}

bool IsDeviceNode(const std::string& path) {
#ifdef _WIN32
    // COM ports are not in the file system: COM1.., \\.\COM12.
    std::string_view name = path;
    if (name.starts_with("\\\\.\\")) return true;
    if (name.size() > 3 && (name.starts_with("COM") || name.starts_with("com"))) {
        return name.substr(3).find_first_not_of("0123456789") == std::string_view::npos;
    }
    return false;
#else
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    return !ec && (type == std::filesystem::file_type::character || type == std::filesystem::file_type::block);
#endif
}

OutputFile::~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
}

bool OutputFile::Open(const std::string& path) {
    path_ = path;
    if (IsDirectory(path)) return Fail(EISDIR);
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return Fail(errno);
    return true;
}

bool OutputFile::Fail(int error_number) {
    if (error_.empty()) error_ = "cannot write " + path_ + ": " + Reason(error_number);
    stream_.setstate(std::ios::badbit);
    return false;
}

bool OutputFile::Close() {
    if (file_ == nullptr) return Fail(EBADF);
    errno = 0;
    if (std::fflush(file_) != 0) Fail(errno);
    errno = 0;
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) Fail(errno);
    return error_.empty();
}

OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char byte = traits_type::to_char_type(ch);
    return xsputn(&byte, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize OutputFile::Buffer::xsputn(const char* data, std::streamsize count) {
    if (owner_.file_ == nullptr || !owner_.error_.empty()) return 0;
    errno = 0;
    const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(count), owner_.file_);
    if (written != static_cast<std::size_t>(count)) owner_.Fail(errno);
    return static_cast<std::streamsize>(written);
}

int OutputFile::Buffer::sync() {
    if (owner_.file_ == nullptr) return -1;
    errno = 0;
    if (std::fflush(owner_.file_) == 0) return 0;
    owner_.Fail(errno);
    return -1;
}

bool StandardOutputWritten(std::string& error) {
    const bool failed_before = std::ferror(stdout) != 0;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !failed_before) return true;
    error = "cannot write to standard output: " + Reason(errno);
    return false;
}

}  // namespace halyx::cli
