// Everything of the device library in one include.
#pragma once

#include "dev/dev_clock.h"
#include "dev/dev_device.h"
#include "dev/dev_enums.h"
#include "dev/dev_family.h"
#include "dev/dev_location.h"
#include "dev/dev_utils.h"
#include "dev/kora.h"
#include "dev/rgv_place.h"
#include "dev/rgv_route.h"
