#include "Console.hpp"

namespace BackendService {

void useUtf8Console() {}

}  // namespace BackendService
