/*
 * Builds the help layouts that end the root page, each top-level command's page and the
 * `connections create` page with an Examples section and a Docs section, and picks the Docs text
 * from the install channel. attach_help_sections is the only step that writes layouts; it calls
 * help_template_with_sections, which puts Docs last and adds Examples only when a text is given.
 */
#include "cli/help_sections.hpp"

#include "quickstart_links.hpp"

namespace vyr::cli {

const std::string_view kRootExamples =
    "  vyr init research-assistant\n"
    "  vyr evals init\n"
    "  vyr dev\n"
    "  vyr chat\n"
    "  vyr deploy\n"
    "  vyr connections list\n"
    "  vyr channels init slack\n"
    "  vyr logs\n"
    "  vyr delete";

const std::string_view kConnectionsExamples =
    "  # OAuth services `--oauth` recognizes\n"
    "  vyr connections catalog\n"
    "\n"
    "  # General OAuth from the catalog\n"
    "  vyr connections create github --oauth github --client-id CLIENT_ID\n"
    "\n"
    "  # Connections this project's deployment uses\n"
    "  vyr connections list\n"
    "  vyr connections list --json\n"
    "\n"
    "  # One connection's metadata\n"
    "  vyr connections get github\n"
    "\n"
    "  # Delete a connection\n"
    "  vyr connections delete github\n"
    "  vyr connections delete github --yes";

const std::string_view kConnectionCreateExamples =
    "  # Opaque secret\n"
    "  vyr connections create acme-api --secret-from-env ACME_API_KEY\n"
    "  printf '%s' \"$ACME_API_KEY\" | vyr connections create acme-api\n"
    "\n"
    "  # General OAuth from the catalog\n"
    "  vyr connections create google --oauth google --client-id CLIENT_ID\n"
    "\n"
    "  # General OAuth with custom endpoints\n"
    "  vyr connections create acme --authorize-url https://auth.acme.example/oauth/authorize"
    " --token-url https://auth.acme.example/oauth/token --client-id CLIENT_ID --scope read\n"
    "\n"
    "  # MCP OAuth discovered from this project's connector declarations\n"
    "  vyr connections create my-notion --authorize\n"
    "\n"
    "  # MCP OAuth from an explicit server URL\n"
    "  vyr connections create my-notion --mcp https://mcp.notion.example/mcp --authorize";

// Passes straight through, so these headings are styled the same way as the parser's own.
std::string styled_heading(std::string_view word) { return cmdline::styled_heading(word); }

// The braced names are the parser's layout fields. With examples the result ends in "Examples",
// the text, a blank line, then "Docs"; without them it ends in Docs alone.
std::string help_template_with_sections(std::optional<std::string_view> examples, std::string_view docs) {
  std::string docs_section = styled_heading("Docs") + "\n" + std::string(docs);
  std::string sections = docs_section;
  if (examples) sections = styled_heading("Examples") + "\n" + std::string(*examples) + "\n\n" + docs_section;
  return "{before-help}{about-with-newline}\n{usage-heading} {usage}\n\n{all-args}\n\n" + sections;
}

// Comparing an empty optional with "npm" or "pypi" is false, so an unset channel falls through and
// gives both guides, Python first, joined by a newline.
std::string docs_text(const std::optional<std::string>& install_channel) {
  std::string python = "  " + std::string(kPythonQuickstart);
  std::string javascript = "  " + std::string(kJavaScriptQuickstart);
  if (install_channel == "npm") return javascript;
  if (install_channel == "pypi") return python;
  return python + "\n" + javascript;
}

void attach_help_sections(cmdline::Command& root, std::string_view docs) {
  // The root always gets kRootExamples.
  root.help_template = help_template_with_sections(kRootExamples, docs);
  for (auto& cmd : root.subcommands) {
    // The help command keeps the parser's default layout.
    if (cmd.is_help_command) continue;
    bool is_connections = cmd.name == "connections";
    // Of the top-level commands only connections gets an Examples section; every other one gets
    // Docs alone.
    cmd.help_template =
        help_template_with_sections(is_connections ? std::optional(kConnectionsExamples) : std::nullopt, docs);
    if (!is_connections) continue;
    // If connections has no create verb, only the group page gets its layout.
    if (auto* create = cmd.find_subcommand("create")) {
      create->help_template = help_template_with_sections(kConnectionCreateExamples, docs);
    }
  }
}

}  // namespace vyr::cli
