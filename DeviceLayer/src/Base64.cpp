#include "Base64.hpp"

#include <stdexcept>

#include "project/PackageBase64.hpp"

namespace DeviceLayer {

// Instance blocks use the same Base64 as project packages; only the error type differs, since
// a damaged store block is an invalid argument to Recall.

std::string base64Encode(const Common::Bytes& data) {
    return Common::encodeBase64(data);
}

Common::Bytes base64Decode(const std::string& text) {
    try {
        return Common::decodeBase64(text);
    } catch (const Common::Base64Exception& e) {
        throw std::invalid_argument(std::string("Invalid Base64 text: ") + e.what() + ".");
    }
}

}  // namespace DeviceLayer
