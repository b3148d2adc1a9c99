#include "VisitorSelection.hpp"

#include <cstdint>
#include <typeinfo>
#include <unordered_map>

#include "DeviceVisitors.hpp"
#include "EventVisitors.hpp"
#include "OCAModel.hpp"
#include "OcaActuatorVisitors.hpp"
#include "OcaBlockVisitor.hpp"
#include "OcaManagerVisitors.hpp"
#include "OcaRecordVisitors.hpp"
#include "OcaRootVisitors.hpp"
#include "OcaSensorVisitors.hpp"
#include "device/DeviceInstanceEvent.hpp"
#include "device/DeviceManagerEvents.hpp"
#include "device/IDevice.hpp"
#include "system/IEvent.hpp"

namespace Serialization {

namespace {

// The visitor for objects of kind `Kind`; one shared instance per visitor, as visitors are
// stateless.
template <typename Kind, typename Visitor>
struct Rule {
    static const ISerializationVisitor* Match(Common::IJSONObject& object) {
        static const Visitor visitor;
        return dynamic_cast<Kind*>(&object) != nullptr ? &visitor : nullptr;
    }
};

// The first rule that matches.
template <typename... Rules>
const ISerializationVisitor* FirstMatch(Common::IJSONObject& object) {
    const ISerializationVisitor* visitor = nullptr;
    static_cast<void>((((visitor = Rules::Match(object)) != nullptr) || ...));
    return visitor;
}

const ISerializationVisitor* MatchVisitor(Common::IJSONObject& object) {
    using namespace OCAModel;
    // Most derived kinds first, since the interfaces derive from each other: a kind without a
    // visitor of its own is written by the visitor of its nearest base in this list.
    // clang-format off
    return FirstMatch<
        Rule<Common::DeviceManagerDeviceDiscoveryEvent, IDeviceManagerDeviceDiscoveryEventVisitor>,
        Rule<Common::DeviceManagerDeviceUpdateEvent, IDeviceManagerDeviceUpdateEventVisitor>,
        Rule<Common::IDeviceManagerEvent, IDeviceManagerEventVisitor>,
        Rule<Common::IDeviceInstanceEvent, IDeviceInstanceEventVisitor>,
        Rule<Common::IEvent, IEventVisitor>,
        Rule<Common::IDevice, IDeviceVisitor>,
        Rule<OcaManagerDescriptor, OcaManagerDescriptorVisitor>,
        Rule<OcaPortID, OcaPortIDVisitor>,
        Rule<OcaClassIdentification, OcaClassIdentificationVisitor>,
        Rule<OcaObjectIdentification, OcaObjectIdentificationVisitor>,
        Rule<OcaPort, OcaPortVisitor>,
        Rule<OcaVersion, OcaVersionVisitor>,
        Rule<OcaEventID, OcaEventIDVisitor>,
        Rule<IOcaVoskImpedanceSweepDataSensor, OcaVoskImpedanceSweepDataSensorVisitor>,
        Rule<IOcaDevice, OcaDeviceInstanceVisitor>,
        Rule<IOcaDeviceManager, OcaDeviceManagerVisitor>,
        Rule<IOcaBlock, OcaBlockVisitor>,
        Rule<IOcaGain, OcaGainVisitor>,
        Rule<IOcaSwitch, OcaSwitchVisitor>,
        Rule<IOcaBooleanActuator, OcaBooleanActuatorVisitor>,
        Rule<IOcaTemperatureSensor, OcaTemperatureSensorVisitor>,
        Rule<IOcaLevelSensor, OcaLevelSensorVisitor>,
        Rule<IOcaFrequencyActuator, OcaFrequencyActuatorVisitor>,
        Rule<IOcaFirmwareManager, OcaFirmwareManagerVisitor>,
        Rule<IOcaPowerManager, OcaPowerManagerVisitor>,
        Rule<IOcaInt32Actuator, OcaTypedActuatorVisitor<IOcaInt32Actuator, std::int32_t>>,
        Rule<IOcaFloat32Actuator, OcaTypedActuatorVisitor<IOcaFloat32Actuator, float>>,
        Rule<IOcaFloat32Sensor, OcaTypedSensorVisitor<IOcaFloat32Sensor, float>>,
        Rule<IOcaUint8Sensor, OcaTypedSensorVisitor<IOcaUint8Sensor, std::uint8_t>>,
        Rule<IOcaUint16Sensor, OcaTypedSensorVisitor<IOcaUint16Sensor, std::uint16_t>>,
        Rule<IOcaUint32Sensor, OcaTypedSensorVisitor<IOcaUint32Sensor, std::uint32_t>>,
        Rule<IOcaUint64Sensor, OcaTypedSensorVisitor<IOcaUint64Sensor, std::uint64_t>>,
        Rule<IOcaUint64Actuator, OcaTypedActuatorVisitor<IOcaUint64Actuator, std::uint64_t>>,
        Rule<IOcaBooleanSensor, OcaBooleanSensorVisitor>,
        Rule<IOcaStringSensor, OcaStringSensorVisitor>,
        Rule<IOcaInt32Sensor, OcaTypedSensorVisitor<IOcaInt32Sensor, std::int32_t>>,
        // Actuators and sensors come before workers: behind IOcaWorker they could never match,
        // and a sensor without a value of its own would lose its "ReadingState".
        Rule<IOcaActuator, OcaActuatorVisitor>,
        Rule<IOcaSensor, OcaSensorVisitor>,
        Rule<IOcaWorker, OcaWorkerVisitor>,
        Rule<IOcaManager, OcaManagerVisitor>,
        Rule<IOcaRoot, OcaRootVisitor>>(object);
    // clang-format on
}

}  // namespace

const ISerializationVisitor* SelectVisitor(Common::IJSONObject& object) {
    // Which rule matches depends on the object's dynamic type alone, and a listing meets the same
    // few types hundreds of times: each thread remembers the answer per type instead of trying
    // the casts again. (A type known under two type_info objects simply gets two entries.)
    thread_local std::unordered_map<const std::type_info*, const ISerializationVisitor*> known;
    const std::type_info* type = &typeid(object);
    const auto found = known.find(type);
    if (found != known.end()) return found->second;
    const ISerializationVisitor* visitor = MatchVisitor(object);
    known.emplace(type, visitor);
    return visitor;
}

}  // namespace Serialization
