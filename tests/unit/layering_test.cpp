// The folders of src/ in layers: a file includes headers of its own folder, of lower layers and
// of its own layer, never of a higher one. The entry point and the dispatcher (src/cli) sit on
// top and may include anything; nothing else may include them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace vyr {
namespace {

namespace fs = std::filesystem;

struct Layer {
  int level = 0;
  // The folder, or "channels" for the channel code spread over deploy/ and quillmere/.
  std::string group;
};

constexpr int kTop = 8;

bool stem_is(const std::string& file, std::string_view stem) {
  return file.substr(0, file.find('.')) == stem;
}

// The layer of a file, by its path under src/; none for a folder without one.
std::optional<Layer> layer_of(const std::string& rel) {
  const auto slash = rel.find('/');
  if (slash == std::string::npos) {
    if (stem_is(rel, "main") || stem_is(rel, "run_cli")) return Layer{kTop, "entry"};
    return Layer{1, "top-level"};
  }
  const std::string folder = rel.substr(0, slash);
  const std::string rest = rel.substr(slash + 1);
  if (folder == "util" || folder == "args") return Layer{0, folder};
  if (folder == "cli_output" || folder == "telemetry" || folder == "init") return Layer{1, folder};
  if (folder == "compile") return Layer{2, folder};
  if (folder == "quillmere") {
    if (stem_is(rest, "github_app_setup") || stem_is(rest, "github_channel")) return Layer{4, "channels"};
    return Layer{3, folder};
  }
  if (folder == "connection") return Layer{3, folder};
  if (folder == "deploy") {
    if (rest.starts_with("trigger_channels") || rest.starts_with("github_channel/") ||
        rest.starts_with("linear_channel/")) {
      return Layer{4, "channels"};
    }
    return Layer{5, folder};
  }
  if (folder == "dev" || folder == "chat") return Layer{6, folder};
  if (folder == "eval") return Layer{7, folder};
  if (folder == "cli") return Layer{kTop, folder};
  return std::nullopt;
}

// Includes that reach up and are known: {from group, to group}.
const std::vector<std::pair<std::string, std::string>> kKnownUpward = {
    // A new project's files name the managed runtime's package versions, and the channel
    // starters follow the project's language.
    {"init", "compile"},
};

// One line per include under `src` that names a header of a higher layer, or per folder
// that has no layer.
std::vector<std::string> layering_faults(const fs::path& src) {
  std::vector<std::string> faults;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    const std::string rel = entry.path().lexically_relative(src).generic_string();
    const auto from = layer_of(rel);
    if (!from) {
      faults.push_back("src/" + rel + ": its folder has no layer in layering_test.cpp");
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::string_view prefix = "#include \"";
      if (!line.starts_with(prefix)) continue;
      const auto end = line.find('"', prefix.size());
      if (end == std::string::npos) continue;
      const std::string target = line.substr(prefix.size(), end - prefix.size());
      if (!fs::is_regular_file(src / target)) continue;
      const auto to = layer_of(target);
      if (!to || to->group == from->group || to->level <= from->level) continue;
      if (std::find(kKnownUpward.begin(), kKnownUpward.end(), std::pair{from->group, to->group}) !=
          kKnownUpward.end()) {
        continue;
      }
      faults.push_back("src/" + rel + ":" + std::to_string(number) + " includes " + target + ": " + from->group +
                       " (layer " + std::to_string(from->level) + ") reaches up to " + to->group + " (layer " +
                       std::to_string(to->level) + ")");
    }
  }
  std::sort(faults.begin(), faults.end());
  return faults;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

TEST(SourceLayering, NoIncludeReachesUp) {
  const auto faults = layering_faults(test::source_dir() / "src");
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

TEST(SourceLayering, FindsIncludesThatReachUp) {
  test::TempDir tmp;
  const fs::path src = tmp / "src";
  for (const char* header : {"util/a.hpp", "args/args.hpp", "env.hpp", "cli/arms.hpp", "compile/c.hpp",
                             "quillmere/q.hpp", "quillmere/github_channel.hpp", "deploy/d.hpp",
                             "deploy/trigger_channels_x.hpp", "connection/n.hpp", "eval/e.hpp"}) {
    tmp.write("src/" + std::string(header), "#pragma once\n");
  }
  tmp.write("src/compile/ok.cpp",
            "#include \"compile/c.hpp\"\n#include \"util/a.hpp\"\n#include \"args/args.hpp\"\n"
            "#include \"env.hpp\"\n#include <vector>\n#include \"missing/elsewhere.hpp\"\n");
  tmp.write("src/cli/all.cpp", "#include \"eval/e.hpp\"\n#include \"deploy/d.hpp\"\n");
  tmp.write("src/run_cli.cpp", "#include \"cli/arms.hpp\"\n");
  tmp.write("src/connection/same_layer.cpp", "#include \"quillmere/q.hpp\"\n");
  tmp.write("src/deploy/trigger_channels_y.cpp", "#include \"quillmere/github_channel.hpp\"\n");
  tmp.write("src/init/known.cpp", "#include \"compile/c.hpp\"\n");
  tmp.write("src/deploy/bad.cpp", "// note\n#include \"cli/arms.hpp\"\n#include \"eval/e.hpp\"\n");
  tmp.write("src/quillmere/bad.cpp", "#include \"deploy/trigger_channels_x.hpp\"\n");
  tmp.write("src/util/bad.hpp", "#include \"env.hpp\"\n");
  tmp.write("src/newfolder/x.cpp", "");
  EXPECT_EQ(joined(layering_faults(src)),
            "src/deploy/bad.cpp:2 includes cli/arms.hpp: deploy (layer 5) reaches up to cli (layer 8)\n"
            "src/deploy/bad.cpp:3 includes eval/e.hpp: deploy (layer 5) reaches up to eval (layer 7)\n"
            "src/newfolder/x.cpp: its folder has no layer in layering_test.cpp\n"
            "src/quillmere/bad.cpp:1 includes deploy/trigger_channels_x.hpp: quillmere (layer 3) reaches up to "
            "channels (layer 4)\n"
            "src/util/bad.hpp:1 includes env.hpp: util (layer 0) reaches up to top-level (layer 1)\n");
}

}  // namespace
}  // namespace vyr
