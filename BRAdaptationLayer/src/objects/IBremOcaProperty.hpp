#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "IOcaRoot.hpp"

namespace Common {
class IDeviceInstance;
}

namespace BRAL {

// A failure of a binding: the binding's name and what went wrong. It has no what() text of its
// own; whoever catches it composes the text from the two.
class BremOcaPropertyException : public std::exception {
  public:
    BremOcaPropertyException(std::string name, std::string message)
        : name_(std::move(name)), message_(std::move(message)) {}
    const std::string& name() const { return name_; }
    const std::string& message() const { return message_; }

  private:
    std::string name_;
    std::string message_;
};

// Ties one JSON member of a frame or channel to one OCA object of the device.
class IBremOcaProperty {
  public:
    virtual ~IBremOcaProperty() = default;
    // Reads the value from the device into the member propertyName() of `out` (made an object
    // when it is null); returns `out`.
    virtual nlohmann::json& toJSON(nlohmann::json& out) = 0;
    // Writes the member propertyName() of `in` to the device; read-only bindings ignore it.
    virtual void fromJSON(const nlohmann::json& in) = 0;
    virtual const std::string& propertyName() const = 0;
    // The bound object; empty for bindings without one.
    virtual std::weak_ptr<OCAModel::IOcaRoot> object() const = 0;
};

// Role text → the object of a device instance that reports it, found by walking the instance's
// tree depth first from its root block. Holds no object alive.
class RoleMap {
  public:
    static std::shared_ptr<RoleMap> build(Common::IDeviceInstance& instance);

    // The object stored under exactly `role`, or an empty reference.
    std::weak_ptr<OCAModel::IOcaRoot> find(const std::string& role) const;
    // Every (role, object) in the order of the walk.
    const std::vector<std::pair<std::string, std::weak_ptr<OCAModel::IOcaRoot>>>& ordered() const {
        return ordered_;
    }

  private:
    std::map<std::string, std::weak_ptr<OCAModel::IOcaRoot>> roles_;
    std::vector<std::pair<std::string, std::weak_ptr<OCAModel::IOcaRoot>>> ordered_;
};

}  // namespace BRAL
