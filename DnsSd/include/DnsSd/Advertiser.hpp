#pragma once

#include <string>

#include "DnsSd/Service.hpp"

namespace DnsSd {

// Makes services known on the network and takes them back.
class Advertiser {
  public:
    virtual ~Advertiser() = default;

    // Advertises the service, replacing one of the same instance name. Returns false, with
    // the reason in `whyNot`, for a service that cannot be advertised (see validate()).
    virtual bool add(const Service& service, std::string& whyNot) = 0;
    // Takes the service of that instance name back; nothing when there is none.
    virtual void remove(const std::string& instance) = 0;
};

}  // namespace DnsSd
