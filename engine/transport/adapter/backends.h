#pragma once
// Constructors of the backends built into this binary (see adapter_registry.cpp).
#include <memory>
#include <string>

#include "transport/adapter/adapter_driver.h"

namespace tarvex {

// A simulated bench served over Unix-domain sockets from `benchDir`.
std::unique_ptr<AdapterDriver> makeSimAdapter(const std::string& benchDir);
// Real FTDI adapters through libftdi1.
std::unique_ptr<AdapterDriver> makeLibftdiAdapter();
// An FTDI adapter through the kernel's serial driver: a device path, or
// "auto" for the FTDI serial devices sysfs lists (Linux). The suites give
// their own sysfs tree.
std::unique_ptr<AdapterDriver> makeTtyAdapter(const std::string& device,
                                              const std::string& sysfsRoot = "/sys");
// The vendor's D2XX library, loaded at run time (Windows).
std::unique_ptr<AdapterDriver> makeD2xxAdapter();

}  // namespace tarvex
