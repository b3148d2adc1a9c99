#pragma once

#include <string>
#include <utility>

#include "IJSONObject.hpp"
#include "OcaTypes.hpp"

namespace OCAModel {

// Base of every OCA object. It keeps the class identification it was constructed with for the
// object's whole life; everything else is answered by the implementation.
class IOcaRoot : public Common::IJSONObject {
  public:
    // Public so that implementations can simply inherit it; the class itself is abstract.
    IOcaRoot(OcaClassID classID, OcaClassVersionNumber classVersion)
        : classID_(std::move(classID)), classVersion_(classVersion) {}

    // A copy of the class ID given at construction.
    virtual OcaClassID GetClassID() { return classID_; }
    virtual OcaClassVersionNumber GetClassVersion() { return classVersion_; }
    virtual OcaONo GetObjectNumber() = 0;
    virtual OcaStatus GetLockable(bool& lockable) = 0;
    virtual OcaStatus Lock() = 0;
    virtual OcaStatus Unlock() = 0;
    virtual OcaStatus GetRole(std::string& role) = 0;

  private:
    OcaClassID classID_;
    OcaClassVersionNumber classVersion_;
};

}  // namespace OCAModel
