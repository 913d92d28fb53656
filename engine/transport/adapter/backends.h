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
// The vendor's D2XX library, loaded at run time (Windows).
std::unique_ptr<AdapterDriver> makeD2xxAdapter();

}  // namespace tarvex
