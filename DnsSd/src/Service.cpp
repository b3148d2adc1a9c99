/*
 * Builds the DNS names under "local" that belong to a service and checks a service's fields. The
 * checks return an empty string for success and otherwise a reason, stopping at the first problem
 * found.
 */
#include "DnsSd/Service.hpp"

namespace DnsSd {

namespace {

const Name& localDomain() {
    static const Name local({"local"});
    return local;
}

}  // namespace

Name serviceTypeName(const std::string& type) {
    return Name::fromDotted(type) + localDomain();
}

Name serviceInstanceName(const Service& service) {
    // The instance is passed as one label, so "Amp 1.5" stays whole; fromDotted would split it at
    // the dot.
    return Name({service.instance}) + serviceTypeName(service.type);
}

Name serviceHostName(const Service& service) {
    return Name::fromDotted(service.host);
}

std::string validateType(const std::string& type) {
    if (Name::fromDotted(type).labels().size() != 2) {
        return "service type '" + type + "' is not of the form _service._proto";
    }
    const auto name = serviceTypeName(type);
    if (auto why = name.validate(); !why.empty()) return name.toString() + ": " + why;
    return {};
}

std::string validate(const Service& service) {
    if (service.instance.empty()) return "empty instance name";
    if (auto why = validateType(service.type); !why.empty()) return why;
    if (serviceHostName(service).empty()) return "empty host name";
    if (service.address.is_unspecified()) {
        return "no address (0.0.0.0 names no host to connect to)";
    }
    for (const auto& name :
         {serviceInstanceName(service), serviceTypeName(service.type), serviceHostName(service)}) {
        if (auto why = name.validate(); !why.empty()) return name.toString() + ": " + why;
    }
    for (const auto& [key, value] : service.txt) {
        if (key.empty() || key.find('=') != std::string::npos) {
            return "TXT key '" + key + "' is empty or holds '='";
        }
        // The 1 is the '=' between key and value, since the whole entry follows a single length
        // byte: a key of 5 bytes leaves 249 for the value.
        if (key.size() + 1 + value.size() > 255) return "TXT entry '" + key + "' over 255 bytes";
    }
    return {};
}

}  // namespace DnsSd
