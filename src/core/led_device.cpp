#include "core/led_device.h"

namespace halyx::internal {

BaseLEDDevice::~BaseLEDDevice() = default;

void BaseLEDDevice::InitializeLEDCommanders(const Command::LED::LEDCommandSendFunction& send) {
    auto led = std::make_unique<LEDCommander>(send);
    auto matrix = std::make_unique<MatrixCommander>(send);
    // Same teardown order as destruction: matrix commander first.
    matrixCommander_ = std::move(matrix);
    ledCommander_ = std::move(led);
}

}  // namespace halyx::internal
