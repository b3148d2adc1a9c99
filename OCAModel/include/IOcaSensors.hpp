#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IOcaWorker.hpp"
#include "OcaTypes.hpp"

namespace OCAModel {

// A worker that reports a measured value. Getters with three outputs give the reading and its
// lower and upper limits; the reading is meaningful only while the reading state is Valid.
class IOcaSensor : public IOcaWorker {
  public:
    using IOcaWorker::IOcaWorker;

    virtual OcaStatus GetReadingState(OcaSensorReadingState& state) = 0;
};

class IOcaBooleanSensor : public IOcaSensor {
  public:
    using IOcaSensor::IOcaSensor;

    virtual OcaStatus GetReading(bool& reading) = 0;
};

class IOcaInt32Sensor : public IOcaSensor {
  public:
    using IOcaSensor::IOcaSensor;

    virtual OcaStatus GetReading(std::int32_t& reading, std::int32_t& minReading,
                                 std::int32_t& maxReading) = 0;
};

class IOcaUint8Sensor : public IOcaSensor {
  public:
    using IOcaSensor::IOcaSensor;

    virtual OcaStatus GetReading(std::uint8_t& reading, std::uint8_t& minReading,
                                 std::uint8_t& maxReading) = 0;
};

class IOcaUint16Sensor : public IOcaSensor {
  public:
    using IOcaSensor::IOcaSensor;

    virtual OcaStatus GetReading(std::uint16_t& reading, std::uint16_t& minReading,
                                 std::uint16_t& maxReading) = 0;
};

class IOcaUint32Sensor : public IOcaSensor {
  public:
    using IOcaSensor::IOcaSensor;

    virtual OcaStatus GetReading(std::uint32_t& reading, std::uint32_t& minReading,
                                 std::uint32_t& maxReading) = 0;
};

class IOcaUint64Sensor : public IOcaSensor {
  public:
    using IOcaSensor::IOcaSensor;

    virtual OcaStatus GetReading(std::uint64_t& reading, std::uint64_t& minReading,
                                 std::uint64_t& maxReading) = 0;
};

class IOcaFloat32Sensor : public IOcaSensor {
  public:
    using IOcaSensor::IOcaSensor;

    virtual OcaStatus GetReading(float& reading, float& minReading, float& maxReading) = 0;
};

// Signal level in dB.
class IOcaLevelSensor : public IOcaSensor {
  public:
    using IOcaSensor::IOcaSensor;

    virtual OcaStatus GetReading(float& reading, float& minReading, float& maxReading) = 0;
};

// Temperature in degrees Celsius.
class IOcaTemperatureSensor : public IOcaSensor {
  public:
    using IOcaSensor::IOcaSensor;

    virtual OcaStatus GetReading(float& reading, float& minReading, float& maxReading) = 0;
};

class IOcaStringSensor : public IOcaSensor {
  public:
    using IOcaSensor::IOcaSensor;

    virtual OcaStatus GetString(std::string& text) = 0;
    // The longest text the sensor can report.
    virtual OcaStatus GetMaxLen(std::uint16_t& maxLen) = 0;
};

// Result of an impedance sweep: the resistances and phases measured at the given frequencies.
class IOcaVoskImpedanceSweepDataSensor : public IOcaSensor {
  public:
    using IOcaSensor::IOcaSensor;

    virtual OcaStatus GetReading(std::vector<float>& resistances, std::vector<float>& phases,
                                 std::vector<float>& frequencies) = 0;
};

}  // namespace OCAModel
