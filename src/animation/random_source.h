// Pseudo-random numbers for the animation renderers.
//
// Each thread draws from its own generator, so renderers running on several
// threads never share generator state. A test can reseed the calling thread's
// generator, or replace it for a scope with a source of its own.
#pragma once

#include <cstdint>

namespace halyx::internal::Animation {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Next value, non-negative, below 2^31.
    virtual std::uint32_t next() noexcept = 0;
};

// Reseeds the calling thread's default generator.
void seedRandom(std::uint64_t seed) noexcept;

// While alive, the calling thread draws from `source` instead of its default
// generator. Scopes nest; the source must outlive the scope.
class ScopedRandomSource {
public:
    explicit ScopedRandomSource(RandomSource& source) noexcept;
    ~ScopedRandomSource();
    ScopedRandomSource(const ScopedRandomSource&) = delete;
    ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

private:
    RandomSource* previous_;
};

// A fresh non-negative value from the calling thread's source.
std::uint32_t randomValue() noexcept;

// A fresh value reduced modulo 256.
inline std::uint8_t random8() noexcept {
    return static_cast<std::uint8_t>(randomValue() % 256U);
}

}  // namespace halyx::internal::Animation
