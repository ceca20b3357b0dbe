// The Harbor adapter package `vyr_harbor`: constant texts of this tool that `vyr evals init`
// writes below `.vyr/evals/harbor-adapter/`. Harbor loads its agent class and its two plugins;
// the runners run inside each trial's container.
#pragma once

#include <string_view>
#include <vector>

namespace vyr::eval {

struct AdapterFile {
  // Relative to the package directory `vyr_harbor/`.
  std::string_view path;
  std::string_view text;
};

// The six files in write order: __init__.py, agent.py, job_plugin.py, quillmere_plugin.py,
// runners/node_runner.mjs, runners/python_runner.py.
const std::vector<AdapterFile>& harbor_adapter_files();

}  // namespace vyr::eval
