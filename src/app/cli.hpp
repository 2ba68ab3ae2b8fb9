#pragma once
#include <string>
#include <vector>

namespace vorn::app {

// Decides between the version, `init`, `doctor`, a refusal and the application window, on the
// arguments as given (program path first). Returns the exit status of the command-line paths;
// the window path does not come back.
int dispatch(const std::vector<std::string>& args);

// Opens the window: loads the GUI module and hands it the process. Never returns.
[[noreturn]] void run_app(const std::vector<std::string>& args);

// `vorn init [path] [--name NAME]`; returns 0, 1 or 2.
int cli_init(const std::vector<std::string>& args);

}  // namespace vorn::app
