/*
 * Lists the adapter package files as path and text pairs, in write order, from one static vector
 * built on the first call.
 */
#include "eval/harbor_adapter.hpp"

#include "eval/harbor_adapter_texts.hpp"

namespace vyr::eval {

const std::vector<AdapterFile>& harbor_adapter_files() {
  static const std::vector<AdapterFile> files = {
      {"__init__.py", kAdapterInitPy},
      {"agent.py", kAdapterAgentPy},
      {"job_plugin.py", kAdapterJobPluginPy},
      {"quillmere_plugin.py", kAdapterQuillmerePluginPy},
      {"runners/node_runner.mjs", kAdapterNodeRunner},
      {"runners/python_runner.py", kAdapterPythonRunner},
  };
  return files;
}

}  // namespace vyr::eval
