#include "main/command_tree.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <sstream>

#include "main/console.h"

namespace {

const std::vector<std::string> SHELLS = {"bash", "elvish", "fish", "powershell", "zsh"};

const char* API_HELP = "Backend URL (defaults to $DIGIKEY_API or http://127.0.0.1:8777)";

CLI::Option* add_api(CLI::App* sub, std::string& into, const char* help) {
  return sub->add_option("--api", into, help)->type_name("API")->envname("DIGIKEY_API");
}

std::optional<std::string> api_value(const CLI::App* sub, const std::string& value) {
  const CLI::Option* opt = sub->get_option("--api");
  if (opt->count() > 0) return value;
  // CLI11 ignores a variable that is set but empty; it still supplies that text.
  if (const char* env = std::getenv("DIGIKEY_API")) return std::string(env);
  return std::nullopt;
}

// DIGIKEY_PORT is read here rather than by CLI11, which skips a set-but-empty
// variable and whose errors would not name the variable.
uint16_t port_value(const CLI::App* sub, uint16_t from_command_line) {
  const char* env = std::getenv("DIGIKEY_PORT");
  if (sub->get_option("--port")->count() > 0 || !env) return from_command_line;
  std::string_view text = env;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 65535)
    throw CLI::ValidationError("--port", "invalid value '" + std::string(text) +
                                             "' in DIGIKEY_PORT: expected an integer in [0 - 65535]");
  return static_cast<uint16_t>(value);
}

// --dev reads ORVANE_MOUSER_DEV as a boolean literal: "true" or "false", nothing else.
bool dev_value(const CLI::App* sub, bool from_command_line) {
  if (sub->get_option("--dev")->count() > 0) return from_command_line;
  const char* env = std::getenv("ORVANE_MOUSER_DEV");
  if (!env) return false;
  std::string value = env;
  if (value == "true") return true;
  if (value == "false") return false;
  throw CLI::ValidationError("--dev", "invalid value '" + value +
                                          "' in ORVANE_MOUSER_DEV; possible values: true, false");
}

}  // namespace

CommandTree::CommandTree() : app("DigiKey Electronics search: CLI, backend HTTP service, and webview app", PROGRAM_NAME) {
  app.set_version_flag("-V,--version", std::string(PROGRAM_NAME) + " " + PROGRAM_VERSION);
  app.require_subcommand(1);

  auto* serve_cmd = app.add_subcommand(
      "serve",
      "Run the backend HTTP proxy on port 8777 (replacement for the old vardel/services/digikey/server.js). "
      "Keeps the API key server-side, caches responses in-memory, exposes a JSON API used by CLI + app");
  serve_cmd->add_option("--port", serve.port, "Port to listen on")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535))
      ->option_text("PORT:INT in [0 - 65535]=8777 (Env:DIGIKEY_PORT)");

  auto* search_cmd = app.add_subcommand("search", "One-shot search: prints JSON results for a keyword or MPN");
  search_cmd->add_option("KEYWORD", search.keyword, "Keyword, manufacturer part number, or DigiKey part number")
      ->required();
  search_cmd->add_option("--limit", search.limit, "Max results (1-50)")
      ->type_name("LIMIT")
      ->check(CLI::Range(0ULL, 4294967295ULL))
      ->capture_default_str();
  search_cmd->add_flag("--in-stock-only", search.in_stock_only, "Only parts currently in stock");
  add_api(search_cmd, search_api, API_HELP);

  auto* part_cmd = app.add_subcommand("part", "One-shot part lookup: prints JSON for a specific part");
  part_cmd->add_option("PART_NUMBER", part.part_number, "DigiKey PN (296-STM32F103RBT6-ND) or MPN (STM32F103RBT6)")
      ->required();
  add_api(part_cmd, part_api, "");

  auto* health_cmd = app.add_subcommand("health", "Check backend/service health (reachability + API-key + test call)");
  add_api(health_cmd, health_api, "");

  auto* app_cmd = app.add_subcommand(
      "app",
      "Open the DigiKey search webview as a Nimbrel tab. Runs a local HTTP server, talks to a backend for real API "
      "calls");
  app_cmd->add_option("--port", app_args.port, "Port the local app server listens on")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  add_api(app_cmd, app_api, "Backend URL for DigiKey API calls (defaults to $DIGIKEY_API or http://127.0.0.1:8777)");
  app_cmd->add_option("--tab-name", app_args.tab_name, "Nimbrel tab name")->type_name("TAB_NAME")->capture_default_str();
  app_cmd->add_flag("--no-tab", app_args.no_tab, "Skip opening the Nimbrel tab (useful for local browser testing)");
  // The variable is read after parsing (see dev_value); CLI11 would also take "1" or "on".
  app_cmd->add_flag("--dev", app_args.dev, "Enable `/eval` hot-patch channel for development")
      ->option_text(" (Env:ORVANE_MOUSER_DEV)");

  app.add_subcommand("install", "Install SKILL.md + bash completions to ~/.claude and ~/.local");

  auto* completions_cmd = app.add_subcommand("completions", "Print bash completion script (used by `install`)");
  auto* shell = completions_cmd->add_option("SHELL", completions.shell)->required()->check(CLI::IsMember(SHELLS));
  choices[shell] = SHELLS;

  auto* help_cmd = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  auto* topics = help_cmd->add_option("SUBCOMMAND", help_topics);
  std::vector<std::string> names;
  for (const auto* sub : app.get_subcommands({}))
    if (sub != help_cmd) names.push_back(sub->get_name());
  topics->check(CLI::IsMember(names));
  choices[topics] = names;
}

std::unique_ptr<CommandTree> build_command_tree() { return std::make_unique<CommandTree>(); }

namespace {

Cli command_from(CommandTree& tree) {
  CLI::App& app = tree.app;
  auto* sub = app.get_subcommands().front();
  const std::string& name = sub->get_name();
  if (name == "serve") {
    tree.serve.port = port_value(sub, tree.serve.port);
    return {tree.serve};
  }
  if (name == "search") {
    tree.search.api = api_value(sub, tree.search_api);
    return {tree.search};
  }
  if (name == "part") {
    tree.part.api = api_value(sub, tree.part_api);
    return {tree.part};
  }
  if (name == "health") {
    tree.health.api = api_value(sub, tree.health_api);
    return {tree.health};
  }
  if (name == "app") {
    tree.app_args.api = api_value(sub, tree.app_api);
    tree.app_args.dev = dev_value(sub, tree.app_args.dev);
    return {tree.app_args};
  }
  if (name == "install") return {InstallArgs{}};
  return {tree.completions};
}

bool is_subcommand(const CLI::App& app, std::string_view word) {
  for (const auto* sub : app.get_subcommands({}))
    if (sub->get_name() == word) return true;
  return false;
}

}  // namespace

std::variant<Cli, int> parse_command_line(int argc, const char* const* argv) {
  auto tree = build_command_tree();
  CLI::App& app = tree->app;
  if (argc <= 1) {
    write_stream(STDERR_FILENO, app.help());
    return 2;
  }
  try {
    app.parse(argc, argv);
    auto* sub = app.get_subcommands().front();
    if (sub->get_name() == "help") {
      if (tree->help_topics.empty()) {
        write_stream(STDOUT_FILENO, app.help());
      } else {
        for (const auto& topic : tree->help_topics)
          write_stream(STDOUT_FILENO, app.get_subcommand(topic)->help(PROGRAM_NAME));
      }
      return 0;
    }
    return command_from(*tree);
  } catch (const CLI::ParseError& e) {
    // "A subcommand is required" hides the word that was meant as one.
    if (dynamic_cast<const CLI::RequiredError*>(&e) && argv[1][0] != '-' &&
        !is_subcommand(app, argv[1])) {
      write_stream(STDERR_FILENO, std::string("unknown subcommand '") + argv[1] +
                                      "'; expected one of: serve, search, part, health, app, install, completions, "
                                      "help\nRun with --help for more information.\n");
      return 2;
    }
    // Through the console's writer, so a failed write of help or version is noticed.
    std::ostringstream out, err;
    int status = app.exit(e, out, err);
    write_stream(STDOUT_FILENO, out.str());
    write_stream(STDERR_FILENO, err.str());
    return status == 0 ? 0 : 2;
  }
}
