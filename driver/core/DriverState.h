// Driver-wide mutable state.
//
// Every variable of the driver that lives for the whole image (static
// buffers, cached interface pointers, flags) is declared with DRIVER_STATE.
// On the UEFI target the attribute is empty: the image is loaded fresh at
// every boot. On the host the variables are gathered in one linker section
// that the simulated firmware restores to its load-time bytes before every
// simulated boot, so that each boot starts the driver as a fresh image would.
#pragma once

#if defined(SETUP_TARGET_UEFI)
#define DRIVER_STATE
#else
#define DRIVER_STATE __attribute__((section("setup_driver_state"), used))
#endif
