#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IOcaWorker.hpp"
#include "OcaTypes.hpp"

namespace OCAModel {

// A worker whose setting can be changed. Getters with three outputs give the current value and
// its lower and upper limits.
class IOcaActuator : public IOcaWorker {
  public:
    using IOcaWorker::IOcaWorker;
};

class IOcaBooleanActuator : public IOcaActuator {
  public:
    using IOcaActuator::IOcaActuator;

    virtual OcaStatus GetSetting(bool& setting) = 0;
    virtual OcaStatus SetSetting(bool setting) = 0;
};

class IOcaInt32Actuator : public IOcaActuator {
  public:
    using IOcaActuator::IOcaActuator;

    virtual OcaStatus GetSetting(std::int32_t& setting, std::int32_t& minSetting,
                                 std::int32_t& maxSetting) = 0;
    virtual OcaStatus SetSetting(std::int32_t setting) = 0;
};

class IOcaFloat32Actuator : public IOcaActuator {
  public:
    using IOcaActuator::IOcaActuator;

    virtual OcaStatus GetSetting(float& setting, float& minSetting, float& maxSetting) = 0;
    virtual OcaStatus SetSetting(float setting) = 0;
};

class IOcaUint64Actuator : public IOcaActuator {
  public:
    using IOcaActuator::IOcaActuator;

    virtual OcaStatus GetSetting(std::uint64_t& setting, std::uint64_t& minSetting,
                                 std::uint64_t& maxSetting) = 0;
    virtual OcaStatus SetSetting(std::uint64_t setting) = 0;
};

// Gain in dB.
class IOcaGain : public IOcaActuator {
  public:
    using IOcaActuator::IOcaActuator;

    virtual OcaStatus GetGain(float& gain, float& minGain, float& maxGain) = 0;
    virtual OcaStatus SetGain(float gain) = 0;
};

// A selector among numbered positions, each with a name and an enabled flag.
class IOcaSwitch : public IOcaActuator {
  public:
    using IOcaActuator::IOcaActuator;

    virtual OcaStatus GetPosition(std::uint16_t& position, std::uint16_t& minPosition,
                                  std::uint16_t& maxPosition) = 0;
    virtual OcaStatus SetPosition(std::uint16_t position) = 0;
    virtual OcaStatus GetPositionNames(std::vector<std::string>& names) = 0;
    // The index is taken by (non-constant) reference, as the device extension declares it.
    virtual OcaStatus GetPositionEnabled(std::uint16_t& index, bool& enabled) = 0;
    virtual OcaStatus GetPositionEnableds(std::vector<bool>& enableds) = 0;
};

// Frequency in Hz.
class IOcaFrequencyActuator : public IOcaActuator {
  public:
    using IOcaActuator::IOcaActuator;

    virtual OcaStatus GetFrequency(float& frequency, float& minFrequency, float& maxFrequency) = 0;
    virtual OcaStatus SetFrequency(float frequency) = 0;
};

class IOcaStringActuator : public IOcaActuator {
  public:
    using IOcaActuator::IOcaActuator;

    virtual OcaStatus GetSetting(std::string& setting) = 0;
    virtual OcaStatus SetSetting(const std::string& setting) = 0;
};

}  // namespace OCAModel
