// Random source for tests: hands out a fixed list of values in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "animation/random_source.h"

namespace halyx::internal::Animation::testing {

class ScriptedRandom final : public RandomSource {
public:
    ScriptedRandom(std::initializer_list<std::uint32_t> values) : values_(values) {}
    explicit ScriptedRandom(std::vector<std::uint32_t> values) : values_(std::move(values)) {}

    std::uint32_t next() noexcept override {
        if (index_ >= values_.size()) {
            ++overruns_;
            return 0;
        }
        return values_[index_++];
    }

    // Values drawn so far, and draws asked for after the script ran out.
    std::size_t used() const { return index_; }
    std::size_t overruns() const { return overruns_; }
    bool exhausted() const { return index_ == values_.size() && overruns_ == 0; }

private:
    std::vector<std::uint32_t> values_;
    std::size_t index_ = 0;
    std::size_t overruns_ = 0;
};

// Always the same value.
class ConstantRandom final : public RandomSource {
public:
    explicit ConstantRandom(std::uint32_t value) : value_(value) {}
    std::uint32_t next() noexcept override { return value_; }

private:
    std::uint32_t value_;
};

}  // namespace halyx::internal::Animation::testing
