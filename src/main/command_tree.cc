#include "main/command_tree.h"

#include <unistd.h>

#include <set>
#include <span>
#include <sstream>

#include "base/console.h"
#include "base/decimal.h"
#include "base/env_text.h"
#include "bom/substitutes_answer.h"
#include "client/backend.h"
#include "digikey/locale.h"
#include "store/redis_url.h"
#include "service/settings.h"

namespace {

const std::vector<std::string> SHELLS = {"bash", "elvish", "fish", "powershell", "zsh"};
const std::vector<std::string> BOM_FORMATS = {"json", "csv", "table"};
const std::vector<std::string> TAKE_CHOICES = {"direct"};
const std::vector<std::string> SUBSTITUTES_FORMATS = {"json", "table"};

const std::string API_HELP = "Backend URL (defaults to $DIGIKEY_API or " + std::string(DEFAULT_BACKEND) + ")";

std::string range_text(uint64_t max) { return "[0 - " + std::to_string(max) + "]"; }

std::string decimal_expected(uint64_t max) { return "expected a decimal integer in " + range_text(max); }

// CLI11 reads integers as C does (strtoull with base 0: "010" is octal, "0x10" hex, leading blanks skipped).
// Every integer option goes through read_decimal first and reaches CLI11 in canonical form.
CLI::Validator decimal_up_to(uint64_t max, const char* type) {
  return CLI::Validator(
      [max](std::string& text) -> std::string {
        auto value = read_decimal(text, max);
        if (!value) return "invalid value '" + text + "': " + decimal_expected(max);
        text = std::to_string(*value);
        return "";
      },
      std::string(type) + " in " + range_text(max));
}

// DIGIKEY_API is read here rather than by CLI11, which skips a set-but-empty variable (that still supplies
// its text) and would pass on a value that is not valid text (which counts as unset).
CLI::Option* add_api(CLI::App* sub, std::string& into, const std::string& help,
                     std::map<const CLI::Option*, std::string>& env_names) {
  auto* api = sub->add_option("--api", into, help)->type_name("API")->option_text("API (Env:DIGIKEY_API)");
  env_names[api] = "DIGIKEY_API";
  return api;
}

// DigiKey's site, language and currency: any case, spelled DigiKey's way once checked. DIGIKEY_LOCALE_* are read
// after parsing, by the command, so that an unset flag leaves the setting to them.
void add_locale_options(CLI::App* sub, CommandTree::LocaleFlags& into, const char* what,
                        std::map<const CLI::Option*, std::string>& env_names,
                        std::map<const CLI::Option*, std::vector<std::string>>& choices) {
  struct Flag {
    const char* name;
    std::string* value;
    const char* type;
    const char* env;
    const char* help;
    Result<std::string> (*check)(std::string_view);
    std::span<const std::string_view> list;
  };
  const Flag flags[] = {
      {"--site", &into.site, "SITE", "DIGIKEY_LOCALE_SITE", "DigiKey site whose stock and prices to give (DE, UK, JP...)",
       checked_site, locale_sites()},
      {"--language", &into.language, "LANGUAGE", "DIGIKEY_LOCALE_LANGUAGE", "Language of DigiKey's texts (en, de, ja...)",
       checked_language, locale_languages()},
      {"--currency", &into.currency, "CURRENCY", "DIGIKEY_LOCALE_CURRENCY", "Currency of the prices (USD, EUR, GBP...)",
       checked_currency, locale_currencies()},
  };
  for (const Flag& flag : flags) {
    auto* option = sub->add_option(flag.name, *flag.value, std::string(flag.help) + what)
                       ->type_name(flag.type)
                       ->transform(CLI::Validator(
                           [check = flag.check](std::string& text) {
                             auto value = check(text);
                             if (!value) return value.error();
                             text = *value;
                             return std::string();
                           },
                           ""))
                       ->option_text(std::string(flag.type) + " (Env:" + flag.env + ")");
    env_names[option] = flag.env;
    choices[option] = std::vector<std::string>(flag.list.begin(), flag.list.end());
  }
}

LocaleChoice locale_value(const CLI::App* sub, const CommandTree::LocaleFlags& flags) {
  LocaleChoice choice;
  if (sub->get_option("--site")->count() > 0) choice.site = flags.site;
  if (sub->get_option("--language")->count() > 0) choice.language = flags.language;
  if (sub->get_option("--currency")->count() > 0) choice.currency = flags.currency;
  return choice;
}

std::optional<std::string> api_value(const CLI::App* sub, const std::string& value) {
  if (sub->get_option("--api")->count() > 0) return value;
  return env_text("DIGIKEY_API");
}

// DIGIKEY_PORT is read here rather than by CLI11, which skips a set-but-empty variable and whose errors
// would not name the variable. It follows the same decimal rule as --port.
uint16_t port_value(const CLI::App* sub, uint16_t from_command_line) {
  if (sub->get_option("--port")->count() > 0 || !env_is_set("DIGIKEY_PORT")) return from_command_line;
  auto text = env_text("DIGIKEY_PORT");
  if (!text)
    throw CLI::ValidationError("--port", "invalid value in DIGIKEY_PORT (not valid UTF-8): " + decimal_expected(65535));
  auto value = read_decimal(*text, 65535);
  if (!value)
    throw CLI::ValidationError("--port", "invalid value '" + *text + "' in DIGIKEY_PORT: " + decimal_expected(65535));
  return static_cast<uint16_t>(*value);
}

// A Redis URL may hold a password, so its problem is said without quoting the text.
std::string cache_problem(const std::string& text, const std::string& where = "") {
  if (is_redis_url(text)) {
    auto url = parse_redis_url(text);
    return url ? "" : "invalid Redis URL" + where + ": " + url.error();
  }
  auto file = cache_file(text);
  return file ? "" : "invalid value '" + text + "'" + where + ": " + file.error();
}

// ORVANE_CACHE is read here rather than by CLI11, which skips a set-but-empty variable.
std::string cache_value(const CLI::App* sub, const std::string& from_command_line) {
  if (sub->get_option("--cache")->count() > 0 || !env_is_set("ORVANE_CACHE")) return from_command_line;
  auto text = env_text("ORVANE_CACHE");
  if (!text) throw CLI::ValidationError("--cache", "invalid value in ORVANE_CACHE (not valid UTF-8)");
  if (auto problem = cache_problem(*text, " in ORVANE_CACHE"); !problem.empty())
    throw CLI::ValidationError("--cache", problem);
  return *text;
}

// A flag's variable is a boolean literal: "true" or "false", nothing else.
bool flag_value(const CLI::App* sub, const char* flag, const char* variable, bool from_command_line) {
  if (sub->get_option(flag)->count() > 0 || !env_is_set(variable)) return from_command_line;
  auto value = env_text(variable);
  if (value == "true") return true;
  if (value == "false") return false;
  const std::string shown = value ? "'" + *value + "'" : "(not valid UTF-8)";
  throw CLI::ValidationError(flag, "invalid value " + shown + " in " + variable + "; possible values: true, false");
}

void option_names(const CLI::App& app, std::set<std::string>& flags, std::set<std::string>& valued) {
  for (const CLI::Option* opt : app.get_options()) {
    if (!opt->nonpositional()) continue;
    for (const auto& name : opt->get_lnames()) (opt->get_items_expected_max() == 0 ? flags : valued).insert("--" + name);
  }
  for (const CLI::App* sub : app.get_subcommands({})) option_names(*sub, flags, valued);
}

// CLI11 lets a flag take a value ("--in-stock-only=false" turns it off, "--dev=yes" on); ours take none.
// The walk mirrors CLI11's: a value option without "=" consumes the next word whatever it looks like,
// and nothing after "--" is an option.
void refuse_flag_values(const CLI::App& app, int argc, const char* const* argv) {
  std::set<std::string> flags, valued;
  option_names(app, flags, valued);
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") return;
    if (!arg.starts_with("--")) continue;
    const size_t eq = arg.find('=');
    const std::string name(arg.substr(0, eq));
    if (eq == std::string_view::npos) {
      if (valued.contains(name)) ++i;
    } else if (flags.contains(name)) {
      throw CLI::ArgumentMismatch(name + ": flags take no value (got '" + std::string(arg) + "')");
    }
  }
}

}  // namespace

CommandTree::CommandTree() : app("DigiKey Electronics search: CLI, backend HTTP service, and webview app", PROGRAM_NAME) {
  app.set_version_flag("-V,--version", std::string(PROGRAM_NAME) + " " + PROGRAM_VERSION);
  app.require_subcommand(1);

  auto* serve_cmd = app.add_subcommand(
      "serve",
      "Run the backend HTTP proxy on port 8777 (replacement for the old vardel/services/digikey/server.js). "
      "Keeps the API key server-side, caches responses in-memory, exposes a JSON API used by CLI + app");
  auto* serve_port = serve_cmd->add_option("--port", serve.port, "Port to listen on")
                         ->type_name("PORT")
                         ->transform(decimal_up_to(65535, "INT"))
                         ->capture_default_str()
                         ->option_text("PORT:INT in [0 - 65535]=8777 (Env:DIGIKEY_PORT)");
  env_names[serve_port] = "DIGIKEY_PORT";
  // Read after parsing, like --dev (see flag_value).
  auto* demo = serve_cmd
                   ->add_flag("--demo", serve.demo,
                              "Answer from the built-in demo catalogue instead of DigiKey: no credentials needed, "
                              "nothing sent anywhere")
                   ->option_text(" (Env:ORVANE_DEMO)");
  env_names[demo] = "ORVANE_DEMO";
  auto* cache = serve_cmd
                    ->add_option("--cache", serve.cache,
                                 "Where answers are kept: memory: (in this process only, at most 200), sqlite:PATH "
                                 "(also in an SQLite file, so that answers outlive a restart and serve processes on "
                                 "this machine share them) or redis://[:password@]host:port[/db] (a Redis that serve "
                                 "instances on any host share with their token and DigiKey quota; no 200-entry "
                                 "limit, Redis's maxmemory is the budget)")
                    ->type_name("URL")
                    ->check(CLI::Validator([](std::string& text) { return cache_problem(text); }, "URL"))
                    ->capture_default_str()
                    ->option_text("URL=memory: (Env:ORVANE_CACHE)");
  env_names[cache] = "ORVANE_CACHE";
  serve_cmd
      ->add_option("--token-file", serve.token_file,
                   "File whose first line is the access token clients must send (Authorization: Bearer), as "
                   "systemd's credentials hold it; ORVANE_SERVE_TOKEN holds the token itself. Without either, no "
                   "token is asked for")
      ->type_name("PATH");
  add_locale_options(serve_cmd, serve_locale, "; a request may name its own", env_names, choices);

  auto* search_cmd = app.add_subcommand("search", "One-shot search: prints JSON results for a keyword or MPN");
  search_cmd->add_option("KEYWORD", search.keyword, "Keyword, manufacturer part number, or DigiKey part number")
      ->required();
  search_cmd->add_option("--limit", search.limit, "Max results (1-50)")
      ->type_name("LIMIT")
      ->transform(decimal_up_to(4294967295u, "UINT"))
      ->capture_default_str();
  search_cmd->add_flag("--in-stock-only", search.in_stock_only, "Only parts currently in stock");
  add_api(search_cmd, search_api, API_HELP, env_names);
  add_locale_options(search_cmd, search_locale, "", env_names, choices);

  auto* part_cmd = app.add_subcommand("part", "One-shot part lookup: prints JSON for a specific part");
  part_cmd->add_option("PART_NUMBER", part.part_number, "DigiKey PN (296-STM32F103RBT6-ND) or MPN (STM32F103RBT6)")
      ->required();
  add_api(part_cmd, part_api, "", env_names);
  add_locale_options(part_cmd, part_locale, "", env_names, choices);

  auto* health_cmd = app.add_subcommand("health", "Check backend/service health (reachability + API-key + test call)");
  add_api(health_cmd, health_api, "", env_names);

  auto* bom_cmd = app.add_subcommand(
      "bom",
      "Price a whole BOM (CSV from KiCad, Altium, Eagle, DigiKey or a spreadsheet): every line at the right "
      "packaging and quantity for the boards asked; JSON on stdout, the verdict on stderr");
  bom_cmd->add_option("FILE", bom.file, "BOM file (CSV separated by , ; or tab), or - for standard input")
      ->required()
      ->type_name("FILE");
  bom_cmd->add_option("--boards", bom.boards, "Boards to build")
      ->type_name("N")
      ->transform(decimal_up_to(MAX_BOARDS, "UINT"))
      ->check(CLI::Validator(
          [](std::string& text) { return text == "0" ? std::string("--boards must be at least 1") : std::string(); },
          ""))
      ->capture_default_str();
  bom_cmd->add_option("--spares", bom.spares, "Spare parts to add, in percent of each line's need (rounded up)")
      ->type_name("PERCENT")
      ->transform(decimal_up_to(MAX_SPARES_PERCENT, "UINT"))
      ->capture_default_str();
  auto* format = bom_cmd->add_option("--format", bom.format, "Output on stdout: json, csv (for spreadsheets) or table")
                     ->type_name("FORMAT")
                     ->check(CLI::IsMember(BOM_FORMATS))
                     ->capture_default_str();
  choices[format] = BOM_FORMATS;
  bom_cmd->add_option("--column", bom.columns,
                      "Which header holds a column, overriding the built-in names (repeatable): ROLE=HEADER, ROLE "
                      "one of quantity, references, digikey, mpn, manufacturer, dnp, value, footprint, description, "
                      "alternate (the team's approved alternates; may be given for several columns)")
      ->type_name("ROLE=HEADER")
      ->check(CLI::Validator(
          [](std::string& text) {
            auto parsed = parse_column_option(text);
            return parsed ? std::string() : parsed.error();
          },
          ""));
  auto* fail_on =
      bom_cmd->add_option("--fail-on", bom.fail_on,
                          "Exit with status 3 when a line is one of these (comma list): not-found, no-part-number, "
                          "short, lifecycle, stale, skipped (a row that did not read)")
          ->type_name("LIST")
          ->delimiter(',')
          ->check(CLI::IsMember(fail_on_choices()));
  choices[fail_on] = fail_on_choices();
  bom_cmd->add_flag("--strict", bom.strict,
                    "A row that does not read is an error (exit status 1) instead of a skipped row");
  bom_cmd->add_option("--suggest", bom.suggest,
                      "Candidates offered for each line that needs attention (short, not Active, marketplace only, "
                      "not found): DigiKey's substitutes and close matches, priced at the line's need; 0 asks none")
      ->type_name("N")
      ->transform(decimal_up_to(MAX_SUGGESTIONS, "UINT"))
      ->capture_default_str();
  auto* take = bom_cmd->add_option("--take", bom.take,
                                   "direct: lines that need one take DigiKey's Direct substitute (marked substituted, "
                                   "the original part kept)")
                   ->type_name("KIND")
                   ->check(CLI::IsMember(TAKE_CHOICES));
  choices[take] = TAKE_CHOICES;
  bom_cmd->add_option("--jobs", bom.jobs, "Part look-ups in flight at once")
      ->type_name("N")
      ->transform(decimal_up_to(MAX_BOM_JOBS, "UINT"))
      ->check(CLI::Validator(
          [](std::string& text) { return text == "0" ? std::string("--jobs must be at least 1") : std::string(); },
          ""))
      ->capture_default_str();
  add_api(bom_cmd, bom_api, API_HELP, env_names);
  add_locale_options(bom_cmd, bom_locale, "", env_names, choices);

  auto* substitutes_cmd = app.add_subcommand(
      "substitutes",
      "Candidates for one part at a need: DigiKey's substitutes (or close matches for a part it does not know), "
      "each priced at the need by the BOM's packaging rule, Active and in stock only; JSON on stdout");
  substitutes_cmd->add_option("PART_NUMBER", substitutes.part_number, "DigiKey PN or MPN")->required();
  substitutes_cmd->add_option("--need", substitutes.need, "Parts needed")
      ->type_name("N")
      ->transform(decimal_up_to(MAX_SUBSTITUTES_NEED, "UINT"))
      ->check(CLI::Validator(
          [](std::string& text) { return text == "0" ? std::string("--need must be at least 1") : std::string(); }, ""))
      ->capture_default_str();
  substitutes_cmd->add_option("--limit", substitutes.limit, "Most candidates to look up and offer")
      ->type_name("N")
      ->transform(decimal_up_to(MAX_SUGGESTIONS, "UINT"))
      ->check(CLI::Validator(
          [](std::string& text) { return text == "0" ? std::string("--limit must be at least 1") : std::string(); }, ""))
      ->capture_default_str();
  auto* substitutes_format = substitutes_cmd->add_option("--format", substitutes.format, "Output on stdout: json or table")
                                 ->type_name("FORMAT")
                                 ->check(CLI::IsMember(SUBSTITUTES_FORMATS))
                                 ->capture_default_str();
  choices[substitutes_format] = SUBSTITUTES_FORMATS;
  add_api(substitutes_cmd, substitutes_api, API_HELP, env_names);

  auto* mcp_cmd = app.add_subcommand(
      "mcp",
      "MCP server for AI agents on standard input and output (one JSON-RPC message per line): the tools "
      "search_parts, get_part, price_bom and backend_health, answered by the same backend as search: --api or "
      "$DIGIKEY_API (default http://127.0.0.1:8777, started with `orvane-digikey serve`), sent $ORVANE_API_TOKEN "
      "when that backend asks for a token; with no backend answering, DigiKey directly with "
      "DIGIKEY_CLIENT_ID and DIGIKEY_CLIENT_SECRET. `serve` answers the same tools at POST /mcp");
  add_api(mcp_cmd, mcp_api, API_HELP, env_names);

  auto* app_cmd = app.add_subcommand(
      "app",
      "Open the DigiKey search webview as a Nimbrel tab. Runs a local HTTP server, talks to a backend for real API "
      "calls");
  app_cmd->add_option("--port", app_args.port, "Port the local app server listens on")
      ->type_name("PORT")
      ->transform(decimal_up_to(65535, "INT"))
      ->capture_default_str();
  add_api(app_cmd, app_api,
          "Backend URL for DigiKey API calls (defaults to $DIGIKEY_API or " + std::string(DEFAULT_BACKEND) + ")",
          env_names);
  app_cmd->add_option("--tab-name", app_args.tab_name, "Nimbrel tab name")->type_name("TAB_NAME")->capture_default_str();
  app_cmd->add_flag("--no-tab", app_args.no_tab, "Skip opening the Nimbrel tab (useful for local browser testing)");
  // The variable is read after parsing (see flag_value); CLI11 would also take "1" or "on".
  auto* dev = app_cmd->add_flag("--dev", app_args.dev, "Enable `/eval` hot-patch channel for development")
                  ->option_text(" (Env:ORVANE_MOUSER_DEV)");
  env_names[dev] = "ORVANE_MOUSER_DEV";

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

CommandTreeView tree_view(const CommandTree& tree) { return {tree.app, tree.choices, tree.env_names}; }

namespace {

Cli command_from(CommandTree& tree) {
  CLI::App& app = tree.app;
  auto* sub = app.get_subcommands().front();
  const std::string& name = sub->get_name();
  if (name == "serve") {
    tree.serve.port = port_value(sub, tree.serve.port);
    tree.serve.demo = flag_value(sub, "--demo", "ORVANE_DEMO", tree.serve.demo);
    tree.serve.cache = cache_value(sub, tree.serve.cache);
    tree.serve.locale = locale_value(sub, tree.serve_locale);
    return {tree.serve};
  }
  if (name == "search") {
    tree.search.api = api_value(sub, tree.search_api);
    tree.search.locale = locale_value(sub, tree.search_locale);
    return {tree.search};
  }
  if (name == "part") {
    tree.part.api = api_value(sub, tree.part_api);
    tree.part.locale = locale_value(sub, tree.part_locale);
    return {tree.part};
  }
  if (name == "health") {
    tree.health.api = api_value(sub, tree.health_api);
    return {tree.health};
  }
  if (name == "bom") {
    tree.bom.api = api_value(sub, tree.bom_api);
    tree.bom.locale = locale_value(sub, tree.bom_locale);
    return {tree.bom};
  }
  if (name == "substitutes") {
    tree.substitutes.api = api_value(sub, tree.substitutes_api);
    return {tree.substitutes};
  }
  if (name == "mcp") {
    tree.mcp.api = api_value(sub, tree.mcp_api);
    return {tree.mcp};
  }
  if (name == "app") {
    tree.app_args.api = api_value(sub, tree.app_api);
    tree.app_args.dev = flag_value(sub, "--dev", "ORVANE_MOUSER_DEV", tree.app_args.dev);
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
    refuse_flag_values(app, argc, argv);
    app.parse(argc, argv);
    auto* sub = app.get_subcommands().front();
    if (sub->get_name() == "help") {
      if (tree->help_topics.empty()) {
        // app.help() would hand over to the selected subcommand, i.e. print the help of "help" itself.
        write_stream(STDOUT_FILENO, app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal));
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
                                      "'; expected one of: serve, search, part, health, bom, substitutes, mcp, app, install, "
                                      "completions, help\nRun with --help for more information.\n");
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
