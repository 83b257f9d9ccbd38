#include "animation/random_source.h"

namespace halyx::internal::Animation {

namespace {

// splitmix64: tiny state, no allocation, good enough spread for visuals.
class DefaultGenerator final : public RandomSource {
public:
    void seed(std::uint64_t s) noexcept { state_ = s; }
    std::uint32_t next() noexcept override {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        return static_cast<std::uint32_t>(z >> 33);
    }

private:
    std::uint64_t state_ = 0x853C49E6748FEA9BULL;
};

thread_local DefaultGenerator defaultGenerator;
thread_local RandomSource* overrideSource = nullptr;

}  // namespace

void seedRandom(std::uint64_t seed) noexcept { defaultGenerator.seed(seed); }

ScopedRandomSource::ScopedRandomSource(RandomSource& source) noexcept
    : previous_(overrideSource) {
    overrideSource = &source;
}

ScopedRandomSource::~ScopedRandomSource() { overrideSource = previous_; }

std::uint32_t randomValue() noexcept {
    RandomSource* source = overrideSource;
    const std::uint32_t value = source != nullptr ? source->next() : defaultGenerator.next();
    return value & 0x7FFFFFFFU;
}

}  // namespace halyx::internal::Animation
