#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "data/Bytes.hpp"

namespace Common {
class IProjectDataProvider;
}

namespace BRAL {

class BRALPermMapSeqIDGenerator;
class FrameRegistry;
class ModelEventAnnouncer;

// The model's part of a project: the frames' application data that is stored with it and taken
// back at a recall, the rebuild that turns that data into frames again once the devices are
// recalled, and the replacement of the running project by a recalled one. None of it takes the
// model mutex: the project manager calls back into `recall` and `rebuild` from a recall that
// the adaptation layer starts with the mutex held.
class ModelProjectData {
  public:
    ModelProjectData(FrameRegistry& frames, ModelEventAnnouncer& events);

    // The frames' application data keyed by device UUID. Data nested deeper than
    // Common::kMaxDataNesting is refused unparsed with BRALBadRequestException: the rebuild and
    // every frame built from it copy it level by level.
    Common::Bytes store();
    void recall(const Common::Bytes& data);
    // Recreates the frames after a project recall, with the identifiers they were stored with.
    void rebuild();

    void recallFromPackage(const Common::IProjectDataProvider& provider);
    void resetModel();

  private:
    // Removes the frames and runs `recallProject`; when that fails, the frames are built again
    // from their stored data before the failure goes on.
    void ReplaceProject(const std::function<void()>& recallProject);
    // The identifiers the stored data gives its frames and channels, taken from `generator`
    // before the frames are built.
    static void ReserveStoredIds(const nlohmann::json& stored,
                                 BRALPermMapSeqIDGenerator& generator);

    FrameRegistry& frames_;
    ModelEventAnnouncer& events_;
};

}  // namespace BRAL
