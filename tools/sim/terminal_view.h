// Live picture of the zones in a terminal: one row of 24-bit colour blocks
// per strip, a rectangle per matrix (two LED rows per text line), text sent
// to a strip shown as text, and the newest log lines underneath. The picture
// is cut to the terminal's width and height, so nothing scrolls.
// Thread contract: one thread draws; Invalidate may be called from any.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "zone_state.h"

namespace halyx::sim {

class TerminalView {
public:
    explicit TerminalView(std::FILE* out = stdout) : out_(out) {}

    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool Enabled() const { return enabled_; }

    // Switches to the alternate screen and hides the cursor; Leave undoes it.
    void Enter();
    void Leave();

    void Draw(const std::vector<std::string>& header, const std::vector<ZoneView>& zones,
              const std::vector<std::string>& recentLog);
    // The next Draw clears the screen first (after a resize, when the
    // terminal may have moved or rewrapped what was there).
    void Invalidate() { invalid_ = true; }

    // The picture as text (what Draw writes after its cursor-home sequence):
    // at most `height` lines of at most `width` visible columns, the last
    // one without a line feed.
    static std::string Compose(const std::vector<std::string>& header, const std::vector<ZoneView>& zones,
                               const std::vector<std::string>& recentLog, unsigned width, unsigned height);

private:
    std::FILE* out_;
    bool enabled_ = false;
    bool entered_ = false;
    std::atomic<bool> invalid_{false};
};

}  // namespace halyx::sim
