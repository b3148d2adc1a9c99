#pragma once

#include "JSONSerializer.hpp"

namespace BackendAPI {

// The device manager of the current backend for JSON serialisers, kept alive by the backend
// while a serialiser uses it.
Serialization::JSONSerializer::DeviceManagerSource backendDeviceManagerSource();

}  // namespace BackendAPI
