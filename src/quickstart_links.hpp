// The quickstart guides of the platform's documentation, per project language: listed in the
// help pages and linked from the README of a new project.
#pragma once

#include <string_view>

namespace vyr {

inline constexpr std::string_view kPythonQuickstart = "https://docs.quillmere.example/cindrals/python-quickstart";
inline constexpr std::string_view kJavaScriptQuickstart =
    "https://docs.quillmere.example/cindrals/javascript-quickstart";

}  // namespace vyr
