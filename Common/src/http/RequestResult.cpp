/*
 * Maps a numeric request result to an HTTP status code; several results share 404 or 405, and a
 * value outside 0 to 7 gives 500.
 */
#include "http/RequestResult.hpp"

namespace Common {

int statusForResult(std::int32_t status) {
    switch (status) {
        case 0:
            return 200;
        case 1:
            return 412;
        case 2:
        case 3:
            return 405;
        case 4:
        case 5:
        case 6:
            return 404;
        case 7:
            return 400;
        default:
            return 500;
    }
}

}  // namespace Common
