// The texts of the adapter package, one file each (see harbor_adapter.hpp).
#pragma once

#include <string_view>

namespace vyr::eval {

extern const std::string_view kAdapterInitPy;
extern const std::string_view kAdapterAgentPy;
extern const std::string_view kAdapterJobPluginPy;
extern const std::string_view kAdapterQuillmerePluginPy;
extern const std::string_view kAdapterNodeRunner;
extern const std::string_view kAdapterPythonRunner;

}  // namespace vyr::eval
