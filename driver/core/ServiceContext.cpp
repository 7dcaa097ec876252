// The service context: written by the entry point, read by every part of
// the driver.
#include "core/ServiceContext.h"

DRIVER_STATE ServiceContext gSetup = {};
