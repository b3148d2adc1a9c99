#pragma once

namespace BackendService {

// Makes the console read and write UTF-8. Linux terminals are UTF-8 already, so this does
// nothing here; it stays one call so that the start-up reads the same on every platform.
void useUtf8Console();

}  // namespace BackendService
