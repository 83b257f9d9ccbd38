#pragma once

// LED output ability of a device: owns the two command builders.

#include <cstdint>
#include <memory>

#include "core/led_command.h"
#include "core/led_commander.h"
#include "core/matrix_commander.h"
#include "transport/send_result.h"

namespace halyx::internal {

class ILEDDevice {
public:
    ILEDDevice() = default;
    ILEDDevice(const ILEDDevice&) = default;
    ILEDDevice& operator=(const ILEDDevice&) = default;
    virtual ~ILEDDevice() = default;

    virtual const LEDCommander& GetLEDCommander() const = 0;
    virtual LEDCommander& GetLEDCommander() = 0;
    virtual const MatrixCommander& GetMatrixCommander() const = 0;
    virtual MatrixCommander& GetMatrixCommander() = 0;
};

class BaseLEDDevice : public ILEDDevice {
public:
    BaseLEDDevice() = default;
    BaseLEDDevice(const BaseLEDDevice&) = delete;
    BaseLEDDevice& operator=(const BaseLEDDevice&) = delete;
    ~BaseLEDDevice() override;

    // The commanders exist once InitializeLEDCommanders has run.
    const LEDCommander& GetLEDCommander() const override { return *ledCommander_; }
    LEDCommander& GetLEDCommander() override { return *ledCommander_; }
    const MatrixCommander& GetMatrixCommander() const override { return *matrixCommander_; }
    MatrixCommander& GetMatrixCommander() override { return *matrixCommander_; }

    // Turns a command record of `size` bytes into header and payload and
    // sends it; reports how the send ended.
    virtual SendResult SendLEDCommandBytes(const uint8_t* data, uint32_t size) = 0;

protected:
    // Replaces both commanders by new ones, each with its own copy of `send`.
    void InitializeLEDCommanders(const Command::LED::LEDCommandSendFunction& send);

private:
    // Declared in this order so the matrix commander is destroyed first.
    std::unique_ptr<LEDCommander> ledCommander_;
    std::unique_ptr<MatrixCommander> matrixCommander_;
};

}  // namespace halyx::internal
