#include "app/Console.hpp"

namespace BackendService {

void useUtf8Console() {}

}  // namespace BackendService
