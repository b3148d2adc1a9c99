/*
 * Turns one model description into amplifier instances: every CreateInstance call passes the
 * stored model, scheduler and knobs to AmplifierInstance::Create, so instances from one factory
 * are built from the same shared objects.
 */
#include "VoskInstanceFactory.hpp"

#include "AmplifierInstance.hpp"

namespace VoskExtension {

VoskInstanceFactory::VoskInstanceFactory(const ModelInfo& model,
                                         std::shared_ptr<Scheduler> scheduler,
                                         std::shared_ptr<SimulationKnobs> knobs)
    : model_(model), scheduler_(std::move(scheduler)), knobs_(std::move(knobs)) {}

std::shared_ptr<Common::IDeviceInstance> VoskInstanceFactory::CreateInstance() {
    return SimulatedAmp::AmplifierInstance::Create(model_, scheduler_, knobs_);
}

}  // namespace VoskExtension
