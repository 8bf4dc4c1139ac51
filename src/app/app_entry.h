#pragma once
// The application's entry point, called by the runner's main().

namespace kds {

int runApplication(int argc, char** argv);

} // namespace kds
