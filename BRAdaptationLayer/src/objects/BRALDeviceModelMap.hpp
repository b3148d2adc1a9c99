#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace BRAL {

// The fixed table between the application's model numbers and the model names that devices
// announce (which are also the device types of the device extension). Numbers are not unique;
// names are, and are compared exactly.
class BRALDeviceModelMap {
  public:
    class BRALDeviceModelMapNotFoundException : public std::exception {
      public:
        const char* what() const noexcept override { return "Unknown device model."; }
    };

    // The number of the model of that name; 0 for a name outside the table.
    static std::int32_t modelNumber(const std::string& name);
    // `name` when the table holds it; otherwise the first model with `number`. Raises
    // BRALDeviceModelMapNotFoundException when neither exists.
    static std::string modelName(std::int32_t number, const std::string& name);
};

}  // namespace BRAL
