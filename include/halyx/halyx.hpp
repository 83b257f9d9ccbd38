// The whole public C++ interface of the halyx SDK (and the C interface it is
// built on).
#ifndef HALYX_HALYX_HPP
#define HALYX_HALYX_HPP

#include "halyx/halyx.h"

#include "halyx/animation.hpp"
#include "halyx/builders.hpp"
#include "halyx/config.hpp"
#include "halyx/device.hpp"
#include "halyx/direct_led.hpp"
#include "halyx/discovery.hpp"
#include "halyx/event.hpp"
#include "halyx/managers.hpp"
#include "halyx/modules.hpp"

#endif  // HALYX_HALYX_HPP
