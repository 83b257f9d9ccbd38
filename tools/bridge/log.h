// The bridge's log: one line per event on standard error, each starting
// with a word in capitals; details only with -v. The library's own messages
// are passed through with their usual prefix.
//
// Thread contract: locked; any thread.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace halyx::bridge {

class Log {
public:
    explicit Log(std::FILE* out = stderr, bool verbose = false) : out_(out), verbose_(verbose) {}

    void Line(std::string_view text);
    // Only with -v.
    void Detail(std::string_view text) {
        if (verbose_) Line(text);
    }
    bool Verbose() const { return verbose_; }

    // Routes the library's log here: warnings and above (its INFO lines come
    // per transmission, too many even for -v). The Log must outlive the
    // process's use of the library.
    void TakeLibraryLog();

private:
    std::mutex mutex_;
    std::FILE* out_;
    bool verbose_;
};

}  // namespace halyx::bridge
