// Reading and writing the files a command names, with the system's reason
// when that fails ("cannot read /var: Is a directory"), and the check of
// standard output at exit.
#ifndef HALYX_CLI_FILE_IO_H
#define HALYX_CLI_FILE_IO_H

#include <cstdio>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace halyx::cli {

// The whole file at `path`. False, with `error` set to "cannot read PATH:
// REASON", when it cannot be opened or read (a directory included).
bool ReadWholeFile(const std::string& path, std::string& out, std::string& error);

// Replaces the file at `path` with `data`. False, with `error` set to
// "cannot write PATH: REASON", when it cannot be opened, written, flushed or
// closed (a full disk included).
bool WriteWholeFile(const std::string& path, std::string_view data, std::string& error);

// True when `path` names a device node (a serial port, a terminal) rather
// than a file: what a command should never read as a file's contents.
bool IsDeviceNode(const std::string& path);

// An output file as a std::ostream that remembers the system's reason for
// the first failed write. Thread contract: one thread uses it.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates or truncates `path`; false with error() set when it cannot.
    bool Open(const std::string& path);
    std::ostream& stream() { return stream_; }
    // Flushes and closes; false with error() set when any write, the flush
    // or the close failed.
    bool Close();
    // "cannot write PATH: REASON" once something failed.
    const std::string& error() const { return error_; }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(OutputFile& owner) : owner_(owner) {}

    protected:
        int_type overflow(int_type ch) override;
        std::streamsize xsputn(const char* data, std::streamsize count) override;
        int sync() override;

    private:
        OutputFile& owner_;
    };

    bool Fail(int error_number);

    std::string path_;
    std::FILE* file_ = nullptr;
    Buffer buffer_{*this};
    std::ostream stream_{&buffer_};
    std::string error_;
};

// Flushes standard output and tells whether everything written to it
// arrived; otherwise sets `error` ("cannot write to standard output:
// REASON"). Run at exit, so that output lost to a full disk or a closed
// pipe does not end with success.
bool StandardOutputWritten(std::string& error);

}  // namespace halyx::cli

#endif  // HALYX_CLI_FILE_IO_H
