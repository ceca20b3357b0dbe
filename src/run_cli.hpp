#pragma once

namespace vyr {

// The whole run: start-up, parse, one command, error line and exit status.
int run_cli(int argc, char** argv);

}  // namespace vyr
