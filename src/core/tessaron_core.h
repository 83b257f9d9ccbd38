#pragma once

// The two device kinds. They have the same members and behaviour and differ
// only in their dynamic type, which the C layer tells them apart by.

#include "core/base_tessaron_core.h"
#include "core/module_device.h"
#include "transport/messages.h"

namespace halyx::internal {

class TessaronCore : public BaseTessaronCore, public BaseModuleDevice {
public:
    TessaronCore() = default;
    // Detaches the transport first, so the link's reader never reaches this
    // object while its parts are being destroyed.
    ~TessaronCore() override;

    const BaseLEDDevice* GetDeviceObject() const override { return this; }
    BaseLEDDevice* GetDeviceObject() override { return this; }
    const BaseHalyxDevice* GetDevice() const override { return this; }
    BaseHalyxDevice* GetDevice() override { return this; }

protected:
    void OnEvent(const Eventing::Event& event) override;
};

class TessaronAnimateCore : public BaseTessaronCore, public BaseModuleDevice {
public:
    TessaronAnimateCore() = default;
    ~TessaronAnimateCore() override;

    const BaseLEDDevice* GetDeviceObject() const override { return this; }
    BaseLEDDevice* GetDeviceObject() override { return this; }
    const BaseHalyxDevice* GetDevice() const override { return this; }
    BaseHalyxDevice* GetDevice() override { return this; }

protected:
    void OnEvent(const Eventing::Event& event) override;
};

}  // namespace halyx::internal
