#include "compile/python_extractor.hpp"

#include <fmt/format.h>

#include "compile/generated_literal.hpp"
#include "util/error.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {

namespace {

constexpr std::string_view kExitCodeName = "_VYR_SYNTAX_ERROR_EXIT_CODE";

// Defines `_vyr_module_source()`: the module on standard input as compile() should take it.
// Bytes that start with a UTF-8 byte-order mark or carry what may be a coding declaration in
// their first two lines go to the parser as bytes, which it decodes as the interpreter decodes
// a file (and refuses as it does: a mark with another declared encoding, an unknown encoding).
// Others are decoded as UTF-8 here, as before: for undeclared bytes the parser would count
// error columns in bytes, for text it counts characters. Bytes that are not UTF-8 go to the
// parser too, which reports them as a syntax error. No module is imported for any of this.
constexpr std::string_view kModuleSourceReader = R"PY(
def _vyr_module_source():
    data = sys.stdin.buffer.read()
    second = data.find(b"\n", data.find(b"\n") + 1)
    head = data if second < 0 else data[:second]
    if data.startswith(b"\xef\xbb\xbf") or b"coding:" in head or b"coding=" in head:
        return data
    try:
        return data.decode()
    except UnicodeDecodeError:
        return data
)PY";

// Parses the module on standard input into `tree`; a syntax error leaves through its own
// exit status with "line:offset:message" on standard error, so that standard output
// carries nothing but the answer (a decoding problem has line 0 and offset -1: shown as 1:1).
// The node classes come from the parser's own built-in module, and the parse is the
// compile() call that ast.parse makes: importing the `ast` package (enum, re, contextlib,
// ...) would cost more than most interpreter starts.
constexpr std::string_view kPrelude = R"PY(
try:
    tree = compile(_vyr_module_source(), "<unknown>", "exec", ast.PyCF_ONLY_AST)
except SyntaxError as _vyr_error:
    _vyr_line = max(_vyr_error.lineno or 1, 1)
    _vyr_offset = max(_vyr_error.offset or 1, 1)
    print("%s:%s:%s" % (_vyr_line, _vyr_offset, _vyr_error.msg), file=sys.stderr)
    sys.exit(_VYR_SYNTAX_ERROR_EXIT_CODE))PY";

constexpr std::string_view kScriptHelpers = R"PY(

def assignment_targets(node):
    if isinstance(node, ast.Assign):
        return [t.id for t in node.targets if isinstance(t, ast.Name)], node.value
    if isinstance(node, ast.AnnAssign) and node.value is not None and isinstance(node.target, ast.Name):
        return [node.target.id], node.value
    return [], None


def assigned_value(node, name):
    names, value = assignment_targets(node)
    return value if name in names else None


def module_bindings():
    found = {}
    for node in tree.body:
        names, value = assignment_targets(node)
        for name in names:
            found[name] = value
    return found


def imported_aliases(name):
    found = {name}
    for node in tree.body:
        if isinstance(node, ast.ImportFrom):
            for alias in node.names:
                if alias.name == name:
                    found.add(alias.asname or alias.name)
    return found


def managed_namespaces():
    found = set()
    for node in tree.body:
        if isinstance(node, ast.Import):
            for alias in node.names:
                if alias.name == "managed_cindrals" or alias.name.endswith(".managed_cindrals"):
                    found.add(alias.asname or alias.name.split(".")[-1])
    return found


def calls(call, aliases, namespaces, attribute):
    func = call.func
    if isinstance(func, ast.Name):
        return func.id in aliases
    if isinstance(func, ast.Attribute):
        return func.attr == attribute and isinstance(func.value, ast.Name) and func.value.id in namespaces
    return False


JSON_ESCAPES = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t"}


def json_string(text):
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch in JSON_ESCAPES:
            out.append(JSON_ESCAPES[ch])
        elif 0x20 <= code < 0x7F:
            out.append(ch)
        elif code > 0xFFFF:
            code -= 0x10000
            out.append("\\u%04x\\u%04x" % (0xD800 | (code >> 10), 0xDC00 | (code & 0x3FF)))
        else:
            out.append("\\u%04x" % code)
    out.append('"')
    return "".join(out)


def json_text(value):
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, str):
        return json_string(value)
    if isinstance(value, int):
        return int.__repr__(value)
    if isinstance(value, dict):
        return "{" + ",".join(json_string(key) + ":" + json_text(item) for key, item in value.items()) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ",".join(json_text(item) for item in value) + "]"
    raise TypeError("not representable as JSON: %r" % (value,))
)PY";

constexpr std::string_view kBindingDetectorBody = R"PY(
for node in tree.body:
    if isinstance(node, ast.Assign):
        if any(isinstance(t, ast.Name) and t.id == binding for t in node.targets):
            print("PRESENT")
            sys.exit(0)
    elif isinstance(node, ast.AnnAssign):
        if isinstance(node.target, ast.Name) and node.target.id == binding:
            print("PRESENT")
            sys.exit(0)
    elif isinstance(node, ast.ImportFrom):
        if any((a.asname or a.name) == binding for a in node.names):
            print("PRESENT")
            sys.exit(0)
    elif isinstance(node, ast.Import):
        if any((a.asname or a.name).split(".")[0] == binding for a in node.names):
            print("PRESENT")
            sys.exit(0)
print("ABSENT"))PY";

// The outcomes of the runs in the active PythonRunReuse scope, by program, arguments and input.
using RunOutcomes = std::map<std::string, ChildResult>;
thread_local RunOutcomes* t_reused_runs = nullptr;

std::string run_key(const ChildCommand& command) {
  std::string key = command.program;
  for (const auto& arg : command.args) {
    key += '\0';
    key += arg;
  }
  // The input follows a marker no argument can hold, so no two runs share a key.
  key += command.stdin_data ? "\0\1" : "\0\2";
  if (command.stdin_data) key += *command.stdin_data;
  return key;
}

std::string failure_suffix(const std::string& err) {
  auto decoded = utf8_lossy(err);
  auto text = trim_ascii(decoded);
  if (text.empty()) return "";
  return fmt::format(": {}", text);
}

}  // namespace

std::string_view python_module_source_reader() { return kModuleSourceReader; }

std::string extractor_program_text(std::string_view script) {
  return fmt::format("import sys\nimport _ast as ast\n{} = {}\n{}{}\n{}", kExitCodeName, kSyntaxErrorExitCode,
                     kModuleSourceReader, kPrelude, script);
}

const std::vector<std::string>& isolated_python_options() {
  static const std::vector<std::string> options = {"-I", "-S", "-X", "utf8"};
  return options;
}

ChildCommand isolated_python_child(const ChildCommand& python, std::vector<std::string> args,
                                   std::string stdin_text) {
  ChildCommand command = python;
  const auto& options = isolated_python_options();
  command.args.insert(command.args.end(), options.begin(), options.end());
  command.args.insert(command.args.end(), std::make_move_iterator(args.begin()),
                      std::make_move_iterator(args.end()));
  command.cwd = std::filesystem::path("/");
  command.stdin_data = std::move(stdin_text);
  command.timeout.reset();
  return command;
}

std::optional<std::string> read_extractor_result(const ChildResult& result, std::string_view python_name,
                                                 std::string_view label, std::string_view what) {
  if (result.signal == 0 && result.exit_code == kSyntaxErrorExitCode) {
    std::string text(trim_ascii(utf8_lossy(result.err)));
    auto first = text.find(':');
    auto second = first == std::string::npos ? std::string::npos : text.find(':', first + 1);
    if (second != std::string::npos) {
      throw error_msg(fmt::format("failed to parse {}:{}:{}: {}", label, escape_control_chars(text.substr(0, first)),
                                  escape_control_chars(text.substr(first + 1, second - first - 1)),
                                  escape_control_chars(text.substr(second + 1))));
    }
    throw error_msg(fmt::format("failed to parse {}: {}", label, escape_control_chars(text)));
  }
  if (result.signal != 0 || result.exit_code != 0) {
    throw error_msg(fmt::format("{} failed to read {} from {}{}", python_name, what, label, failure_suffix(result.err)));
  }
  if (!is_valid_utf8(result.out)) {
    throw error_msg("stream did not contain valid UTF-8")
        .context(fmt::format("reading {} from {} returned non-UTF-8 output", what, label));
  }
  auto answer = trim_ascii(result.out);
  if (answer.empty()) return std::nullopt;
  return std::string(answer);
}

PythonRunReuse::PythonRunReuse() {
  if (t_reused_runs) return;
  t_reused_runs = &m_runs;
  m_owner = true;
}

PythonRunReuse::~PythonRunReuse() {
  if (m_owner) t_reused_runs = nullptr;
}

ChildResult run_isolated_python(const ChildCommand& command) {
  if (!t_reused_runs) return run_captured(command);
  auto key = run_key(command);
  if (auto it = t_reused_runs->find(key); it != t_reused_runs->end()) return it->second;
  ChildResult result = run_captured(command);
  t_reused_runs->emplace(std::move(key), result);
  return result;
}

std::optional<std::string> run_python_extractor(const ChildCommand& python, std::string_view script,
                                                std::string_view source, std::string_view label,
                                                std::string_view what) {
  auto command = isolated_python_child(python, {"-c", extractor_program_text(script)}, std::string(source));
  ChildResult result;
  try {
    result = run_isolated_python(command);
  } catch (Error& e) {
    throw std::move(e).context(
        fmt::format("failed to run {} to read {} from {} (is Python 3 installed?)", python.program, what, label));
  }
  return read_extractor_result(result, python.program, label, what);
}

std::string with_script_helpers(std::string_view body) { return fmt::format("{}{}", kScriptHelpers, body); }

std::string binding_detector_script(std::string_view name) {
  return fmt::format("\nbinding = {}{}", quote_string_literal(name), kBindingDetectorBody);
}

bool python_binding_present(const ChildCommand& python, std::string_view source, std::string_view label,
                            std::string_view name) {
  auto answer = run_python_extractor(python, binding_detector_script(name), source, label, fmt::format("the `{}` declaration", name));
  return answer && *answer == "PRESENT";
}

}  // namespace vyr::compile
