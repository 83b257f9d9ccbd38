// Two threads rendering the stateful animations at once: the shared state is
// guarded, so each frame is still well-formed. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "animation/random_source.h"
#include "animation/renderers.h"
#include "scripted_random.h"

namespace {

using halyx::internal::domain::Color;
using namespace halyx::internal::Animation;
using halyx::internal::Animation::testing::ConstantRandom;

using Frame = std::vector<Color>;
constexpr int kFrames = 400;

TEST(StatefulRenderersConcurrency, TwoThreadsRenderSafely) {
    const Color c{255, 35, 0};

    // With every draw 0 Fire converges to a fixed frame (spark at LED 0 each
    // frame, no cooling), whichever thread renders which frame.
    Frame fixedPoint;
    {
        ConstantRandom zero(0);
        ScopedRandomSource scope(zero);
        std::vector<Color> scratch(31);
        renderFire(scratch.data(), c, 0, 31);  // reset by length
        fixedPoint.assign(30, Color{});
        for (int i = 0; i < 100; ++i) {
            renderFire(fixedPoint.data(), c, 0, 30);
        }
    }

    std::atomic<int> badFrames{0};
    auto worker = [&](std::uint16_t twinkleLength, std::uint16_t confettiLength) {
        ConstantRandom zero(0);  // per-thread source
        ScopedRandomSource scope(zero);
        std::vector<Color> fire(30);
        std::vector<Color> twinkle(twinkleLength);
        std::vector<Color> confetti(confettiLength);
        for (int frameNo = 0; frameNo < kFrames; ++frameNo) {
            renderFire(fire.data(), c, 0, 30);
            // Every LED is relit on every draw of 0: always 247.
            renderTwinkle(twinkle.data(), c, 0, twinkleLength);
            for (const Color& led : twinkle) {
                if (led != scale(c, 247)) {
                    ++badFrames;
                    break;
                }
            }
            // Hue 0 on a dimmed black strip: red above or equal to green = blue.
            renderConfetti(confetti.data(), c, 0, confettiLength);
            for (const Color& led : confetti) {
                if (led.g != led.b || led.r < led.g) {
                    ++badFrames;
                    break;
                }
            }
        }
        for (int i = 0; i < 100; ++i) {
            renderFire(fire.data(), c, 0, 30);
        }
        if (fire != fixedPoint) {
            ++badFrames;
        }
    };
    std::thread a(worker, 40, 60);
    std::thread b(worker, 41, 90);
    a.join();
    b.join();
    EXPECT_EQ(badFrames.load(), 0);
}

}  // namespace
