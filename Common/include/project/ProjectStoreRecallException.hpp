#pragma once

#include <exception>
#include <string>

namespace Common {

// A project could not be stored or recalled. Callers report `message`.
class ProjectStoreRecallException : public std::exception {
  public:
    static constexpr int kMalformedPackage = 1;
    static constexpr int kComponentFailed = 2;
    static constexpr int kDeviceMissing = 3;

    ProjectStoreRecallException(int code, std::string message)
        : code(code), message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }

    int code;
    std::string message;
};

}  // namespace Common
