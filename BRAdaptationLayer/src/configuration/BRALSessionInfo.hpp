#pragma once

#include <memory>
#include <string>

namespace BRAL {

// Who uses the service: a UUID derived from the login name of the user who started it, or
// "unknown".
class BRALSessionInfo {
  public:
    BRALSessionInfo();
    const std::string& userId() const { return *userId_; }

    // The name-based UUID of a login name.
    static std::string userIdOf(const std::string& userName);

  private:
    std::shared_ptr<const std::string> userId_;
};

}  // namespace BRAL
