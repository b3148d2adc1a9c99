#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "IJSONObject.hpp"
#include "IOcaRoot.hpp"
#include "OcaTypes.hpp"

namespace OCAModel {

// Root of one device instance's object tree: hands out its objects by object number.
class IOcaDevice : public Common::IJSONObject {
  public:
    // Raised by GetObject for an object number the device does not know.
    class ObjectNotFoundException : public std::runtime_error {
      public:
        ObjectNotFoundException() : std::runtime_error("OCA object not found") {}
        explicit ObjectNotFoundException(const std::string& message)
            : std::runtime_error(message) {}
    };

    // The object with the object number of `id`. The device owns its objects; callers lock the
    // reference for each use and treat a reference that has gone as a missing object.
    virtual std::weak_ptr<IOcaRoot> GetObject(OcaObjectIdentification id) = 0;

    // Moves each time a value the tree keeps changes, to a number no tree had before (see
    // nextValueRevision); a reader that keeps what it read may tell by it that the values changed
    // although their change events have not come yet. A tree that tells every change to its
    // subscribers before the write that made it returns has no such window and answers 0.
    virtual std::uint64_t GetValueRevision() { return 0; }
};

}  // namespace OCAModel
