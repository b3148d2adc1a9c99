/*
 * Declares the factory through which the device layer's generic interface obtains simulated
 * amplifiers of one model.
 */
#pragma once

#include <memory>
#include <string>

#include "ModelTable.hpp"
#include "Scheduler.hpp"
#include "SimulationKnobs.hpp"
#include "device/IDeviceInstanceFactory.hpp"

namespace VoskExtension {

using SimulatedAmp::ModelInfo;
using SimulatedAmp::Scheduler;
using SimulatedAmp::SimulationKnobs;

// Creates the instances of one model; its type identifier is the model name.
class VoskInstanceFactory : public Common::IDeviceInstanceFactory {
  public:
    VoskInstanceFactory(const ModelInfo& model, std::shared_ptr<Scheduler> scheduler,
                        std::shared_ptr<SimulationKnobs> knobs);

    std::shared_ptr<Common::IDeviceInstance> CreateInstance() override;
    std::string GetTypeID() override { return model_.name; }

  private:
    // A copy, not a reference to the constructor's argument; being const, it keeps the identifier
    // from GetTypeID in step with the instances created.
    const ModelInfo model_;
    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<SimulationKnobs> knobs_;
};

}  // namespace VoskExtension
