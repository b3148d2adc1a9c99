/*
 * Declares the sensors through which a simulated amplifier shows its readings. Sensors for numbers
 * with a range only pick an interface, a number type and a class ID and leave the work to
 * RangedSensor. The boolean, text and curve sensors have no single numeric range, so they build on
 * WorkerObject and hold their values themselves. In those three, the simulation pushes readings in
 * with Simulate and clients fetch them through the overridden getters, with the instance's context
 * mutex between the two sides.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IOcaSensors.hpp"
#include "RangedObject.hpp"

namespace SimulatedAmp {

class Uint8Sensor : public RangedSensor<OCAModel::IOcaUint8Sensor, std::uint8_t> {
  public:
    // The last three arguments share one type, so the compiler does not catch a mix-up: the order
    // is value, min, max.
    Uint8Sensor(std::shared_ptr<ObjectContext> context, ObjectIdentity identity, std::uint8_t value,
                std::uint8_t min, std::uint8_t max)
        : RangedSensor(std::move(context), {1, 1, 2, 1, 6}, std::move(identity), value, min, max) {}
};

class Uint64Sensor : public RangedSensor<OCAModel::IOcaUint64Sensor, std::uint64_t> {
  public:
    Uint64Sensor(std::shared_ptr<ObjectContext> context, ObjectIdentity identity,
                 std::uint64_t value, std::uint64_t min, std::uint64_t max)
        : RangedSensor(std::move(context), {1, 1, 2, 1, 9}, std::move(identity), value, min, max) {}
};

class Float32Sensor : public RangedSensor<OCAModel::IOcaFloat32Sensor, float> {
  public:
    Float32Sensor(std::shared_ptr<ObjectContext> context, ObjectIdentity identity, float value,
                  float min, float max)
        : RangedSensor(std::move(context), {1, 1, 2, 1, 10}, std::move(identity), value, min, max) {
    }
};

// Signal level in dB.
class LevelSensor : public RangedSensor<OCAModel::IOcaLevelSensor, float> {
  public:
    // {1, 1, 2, 2} stands beside the {1, 1, 2, 1} branch of the other ranged sensors, not below
    // it, so the class ID tells this sensor from a Float32Sensor although both carry a float.
    LevelSensor(std::shared_ptr<ObjectContext> context, ObjectIdentity identity, float value,
                float min, float max)
        : RangedSensor(std::move(context), {1, 1, 2, 2}, std::move(identity), value, min, max) {}
};

class BooleanSensor : public WorkerObject<OCAModel::IOcaBooleanSensor> {
  public:
    BooleanSensor(std::shared_ptr<ObjectContext> context, ObjectIdentity identity, bool value);

    OCAModel::OcaStatus GetReadingState(OCAModel::OcaSensorReadingState& state) override;
    OCAModel::OcaStatus GetReading(bool& value) override;
    void Simulate(bool value);

  private:
    // Guarded by the context mutex, so after construction it is touched through Assign and
    // ReadReported, which take it.
    bool value_;
};

class StringSensor : public WorkerObject<OCAModel::IOcaStringSensor> {
  public:
    static constexpr std::uint16_t kMaxLength = 255;

    StringSensor(std::shared_ptr<ObjectContext> context, ObjectIdentity identity,
                 std::string value);

    OCAModel::OcaStatus GetReadingState(OCAModel::OcaSensorReadingState& state) override;
    OCAModel::OcaStatus GetString(std::string& text) override;
    OCAModel::OcaStatus GetMaxLen(std::uint16_t& maxLen) override;
    void Simulate(const std::string& value);
    // Returns a copy made under the mutex. It skips the failing-role check, so it yields the
    // stored text even where GetString answers a device error.
    std::string Value() { return Read(value_); }

  private:
    std::string value_;
};

// The curve of the last impedance sweep; Unknown until a sweep finished.
class ImpedanceSweepDataSensor : public WorkerObject<OCAModel::IOcaVoskImpedanceSweepDataSensor> {
  public:
    ImpedanceSweepDataSensor(std::shared_ptr<ObjectContext> context, ObjectIdentity identity);

    OCAModel::OcaStatus GetReadingState(OCAModel::OcaSensorReadingState& state) override;
    OCAModel::OcaStatus GetReading(std::vector<float>& resistances, std::vector<float>& phases,
                                   std::vector<float>& frequencies) override;
    // Drops the curve while a new sweep runs.
    void Clear();
    // Replaces the whole curve. The three vectors belong together index by index, and the point
    // count in the event is taken from the frequencies.
    void Simulate(std::vector<float> resistances, std::vector<float> phases,
                  std::vector<float> frequencies);

  private:
    // Changes under the same lock as the vectors, which are empty while it is Unknown.
    OCAModel::OcaSensorReadingState state_ = OCAModel::OcaSensorReadingState::Unknown;
    std::vector<float> resistances_;
    std::vector<float> phases_;
    std::vector<float> frequencies_;
};

}  // namespace SimulatedAmp
