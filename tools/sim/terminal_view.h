// Live picture of the zones in a terminal: one row of 24-bit colour blocks
// per strip, a rectangle per matrix (two LED rows per text line), scrolling
// text shown as text, and the newest log lines underneath.
#pragma once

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

    // The picture as text (what Draw writes after its cursor-home sequence).
    static std::string Compose(const std::vector<std::string>& header, const std::vector<ZoneView>& zones,
                               const std::vector<std::string>& recentLog, unsigned width);

private:
    std::FILE* out_;
    bool enabled_ = false;
    bool entered_ = false;
};

}  // namespace halyx::sim
