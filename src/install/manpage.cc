/*
 * Builds a roff manual page in section 1 from the same completion model the shell scripts use. The
 * model supplies the synopsis lines, the option and command descriptions, and the variables that
 * stand in for options. Two fixed tables supply the other variables and the files, and
 * hand-written prose fills the description, exit status and examples. Every text taken from the
 * model or the tables passes through roff_escape. Help and version options are left out of each
 * command's synopsis and descriptions and are stated once instead.
 */
#include "install/manpage.h"

#include <cstdio>
#include <map>
#include <vector>

#include "base/utf8.h"
#include "install/completion_model.h"

namespace {

// Variables that belong to no option. The ones standing in for options come from the tree.
struct Variable {
  const char* name;
  const char* text;
};
// Printed in table order after the variables that stand in for options.
const Variable OTHER_VARIABLES[] = {
    {"DIGIKEY_CLIENT_ID",
     "Client id of the DigiKey API application. Read by serve (unless it runs the demo) and by search, part, "
     "health and mcp when they call DigiKey directly."},
    {"DIGIKEY_CLIENT_SECRET", "Client secret of the same application. It is never printed, logged or returned."},
    {"DIGIKEY_API_ORIGIN",
     "Origin of DigiKey's API (default https://api.digikey.com); https://sandbox-api.digikey.com works with "
     "sandbox credentials. Plain http is accepted only for a loopback host."},
    {"ORVANE_CACHE_TTL_S",
     "Seconds an answer of serve stays fresh, 1 to 604800 (default 600). Expired answers are kept and given, marked "
     "stale, when DigiKey fails."},
    {"ORVANE_HEALTH_TTL_S",
     "Seconds the live DigiKey test of GET /health is reused by serve, 0 to 3600 (default 30); 0 asks DigiKey on "
     "every request."},
    {"ORVANE_COALESCE",
     "false makes every cache miss of serve ask DigiKey itself, even while the same question is already being asked "
     "(for measurements); default true."},
    {"ORVANE_UPSTREAM_THREADS",
     "Threads of serve and app that wait on DigiKey, the backend or orvane-cli, so the serving loop never does: "
     "1 to 64, default 4."},
    {"ORVANE_MAX_CONN_PER_IP",
     "Connections one client address may hold open to serve: 1 to 512, default 64. Raise it behind a reverse "
     "proxy, whose connections all come from one address."},
    {"ORVANE_SERVE_TOKEN",
     "Access token of serve, 16 to 4096 bytes of visible ASCII (--token-file reads it from a file instead). Set, "
     "every request but GET / and GET /metrics must carry Authorization: Bearer TOKEN or is answered 401. It is never "
     "printed or logged."},
    {"ORVANE_API_TOKEN",
     "The access token that search, part, health and app send to their backend (Authorization: Bearer), the probe "
     "of a local backend included; unused in direct mode."},
    {"ORVANE_FONT_ORIGIN",
     "Origin serving the web fonts of the landing page and the app page. Unset, the pages load no remote font."},
    {"VSCODE_PROXY_URI",
     "URL template for the workspace tab of app; {{port}} is replaced by the app's port. Unset, the tab opens "
     "http://127.0.0.1:PORT/."},
    {"HOME", "The home directory below which install writes."},
};

struct FileEntry {
  const char* path;
  const char* text;
};
// Printed under FILES, each path in italics above its text.
const FileEntry FILES[] = {
    {"~/.claude/skills/orvane-digikey/SKILL.md", "The agent skill that install writes."},
    {"~/.claude/skills/orvane-digikey-build/SKILL.md", "The release skill that install writes."},
    {"~/.local/share/bash-completion/completions/orvane-digikey", "The bash completion script that install writes."},
    {"~/.bashrc", "install appends a line that loads the completions in new shells."},
    {"/etc/orvane-digikey/env",
     "Environment of the orvane-digikey.service unit (DIGIKEY_CLIENT_ID, DIGIKEY_CLIENT_SECRET, DIGIKEY_PORT, "
     "ORVANE_DEMO, ORVANE_SERVE_TOKEN). It holds the client secret, so only root may read it (mode 0600)."},
};

// An option counts as help when any of its names is --help or --version.
bool is_help(const CompletionOption& o) {
  for (const auto& n : o.names)
    if (n == "--help" || n == "--version") return true;
  return false;
}

// The separator goes only between words; an empty list gives "".
std::string joined(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : std::string(sep)) + w;
  return out;
}

// An option without help of its own (part --api) reads like the same option elsewhere.
std::string help_of(const CompletionOption& o, const CompletionCommand& root) {
  if (!o.help.empty()) return o.help;
  for (const CompletionCommand* cmd : all_commands(root))
    for (const auto& other : cmd->options)
      if (other.names == o.names && !other.help.empty()) return other.help;
  return "";
}

// Empty text stays empty, so a missing help never prints a lone period.
std::string sentence(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

// Only the last name is shown: {"-l", "--limit"} taking N gives "[\fB\-\-limit\fR \fIN\fR]".
std::string option_synopsis(const CompletionOption& o) {
  std::string name = "\\fB" + roff_escape(o.names.back()) + "\\fR";
  if (o.takes_value) name += " \\fI" + roff_escape(o.value_name) + "\\fR";
  return "[" + name + "]";
}

// A single word shows its fixed values; a list of them only its name.
std::string positional_synopsis(const CompletionPositional& p) {
  // Fixed values show as "json|text", with the bar unformatted; ANY shows as "[NAME...]".
  if (p.count == CompletionPositional::ANY) return "[\\fI" + roff_escape(p.name) + "\\fR...]";
  return p.values.empty() ? "\\fI" + roff_escape(p.name) + "\\fR" : roff_escape(joined(p.values, "|"));
}

// One entry a line; a line that wraps hangs under its command.
void synopsis(std::string& out, const CompletionCommand& cmd) {
  // .ti -4n pulls only the first line back out of the .in +4n indent that manual_page sets, so
  // wrapped lines hang four ens in.
  out += ".ti -4n\n\\fB" + roff_escape(path_key(cmd)) + "\\fR";
  for (const auto& o : cmd.options)
    if (!is_help(o)) out += " " + option_synopsis(o);
  for (const auto& p : cmd.positionals) out += " " + positional_synopsis(p);
  out += "\n.br\n";
}

// The .TP tag holds all names plus the value name; the body gives the help sentence, then, when
// present, the fixed values, the default and the variable.
void describe_option(std::string& out, const CompletionOption& o, const CompletionCommand& root) {
  out += ".TP\n";
  std::vector<std::string> names;
  for (const auto& n : o.names) names.push_back("\\fB" + roff_escape(n) + "\\fR");
  out += joined(names, ", ");
  if (o.takes_value) out += " \\fI" + roff_escape(o.value_name) + "\\fR";
  out += "\n" + roff_escape(sentence(help_of(o, root))) + "\n";
  if (!o.values.empty()) out += "One of: " + roff_escape(joined(o.values, ", ")) + ".\n";
  if (!o.default_value.empty()) out += "Default: " + roff_escape(o.default_value) + ".\n";
  if (!o.env.empty()) out += "Environment: \\fB" + roff_escape(o.env) + "\\fR.\n";
}

void describe_command(std::string& out, const CompletionCommand& cmd, const CompletionCommand& root) {
  // The heading is only the last path word; positionals without a fixed set are described as
  // "Required.".
  out += ".SS " + roff_escape(cmd.path.back()) + "\n" + roff_escape(sentence(cmd.help)) + "\n";
  for (const auto& p : cmd.positionals) {
    out += ".TP\n\\fI" + roff_escape(p.name) + "\\fR\n";
    out += p.values.empty() ? "Required.\n" : "One of: " + roff_escape(joined(p.values, ", ")) + ".\n";
  }
  for (const auto& o : cmd.options)
    if (!is_help(o)) describe_option(out, o, root);
}

// Each variable that stands in for options, with the commands whose options it fills.
std::map<std::string, std::vector<std::pair<std::string, const CompletionOption*>>> option_variables(
    const CompletionCommand& root) {
  // std::map keeps the variables sorted by name; each list holds the command's last path word and
  // its option, in tree order.
  std::map<std::string, std::vector<std::pair<std::string, const CompletionOption*>>> out;
  for (const CompletionCommand* cmd : all_commands(root))
    for (const auto& o : cmd->options)
      if (!o.env.empty()) out[o.env].emplace_back(cmd->path.back(), &o);
  return out;
}

void describe_variables(std::string& out, const CompletionCommand& root) {
  for (const auto& [name, uses] : option_variables(root)) {
    std::vector<std::string> commands;
    for (const auto& [command, option] : uses) commands.push_back(roff_escape(command));
    // The first use supplies the option name and help for the text; the other uses add only their
    // command names.
    const CompletionOption& option = *uses.front().second;
    out += ".TP\n\\fB" + roff_escape(name) + "\\fR\n";
    out += "Stands in for \\fB" + roff_escape(option.names.back()) + "\\fR of " + joined(commands, ", ") +
           " when the option is not given: " + roff_escape(sentence(help_of(option, root))) + "\n";
    // An option without a value is a flag, so its variable is described as a boolean.
    if (!option.takes_value) out += "Either true or false; anything else is a usage error.\n";
  }
  for (const auto& v : OTHER_VARIABLES) out += ".TP\n\\fB" + roff_escape(v.name) + "\\fR\n" + roff_escape(v.text) + "\n";
}

}  // namespace

// Invalid UTF-8 is replaced first, so every byte of 0x80 or above starts a complete sequence. A
// backslash becomes \e, a hyphen \- and each non-ASCII character \[uXXXX]; for example, the bytes
// E2 86 92 give the code point 0x2192 and so "\[u2192]".
std::string roff_escape(std::string_view raw) {
  const std::string text = replace_invalid_utf8(raw);
  std::string out;
  bool line_start = true;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A '.' or '\'' at the start of a line would be read as a request; the zero-width \& before it
    // keeps it as text.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c < 0x80) {
      out += c == '\\' ? "\\e" : c == '-' ? "\\-" : std::string(1, static_cast<char>(c));
      ++i;
      continue;
    }
    // Well-formed after the replacement above: the lead byte tells how many bytes follow.
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    // The lead byte keeps 5, 4 or 3 payload bits for 1, 2 or 3 following bytes: E2 & 0x0F is 0x2,
    // then (0x2 << 6) | 0x06 is 0x86, then (0x86 << 6) | 0x12 is 0x2192.
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += extra + 1;
    // The longest output, "\[u10FFFF]", is 10 characters plus the terminator; %04X pads short code
    // points to four hex digits.
    char glyph[16];
    std::snprintf(glyph, sizeof glyph, "\\[u%04X]", static_cast<unsigned>(cp));
    out += glyph;
  }
  return out;
}

std::string manual_page(const CommandTreeView& tree) {
  const CompletionCommand root = completion_model(tree);
  const std::string name = roff_escape(root.path.front());
  std::string out;
  // Title, section 1, an empty date, the program name with its version as source, and the manual's
  // name.
  out += ".TH ORVANE\\-DIGIKEY 1 \"\" \"" + name + " " + roff_escape(ORVANE_VERSION) + "\" \"User Commands\"\n";
  // Left-aligned and never hyphenated: options, variables and paths must read as typed.
  out += ".ad l\n.nh\n";
  out += ".SH NAME\n" + name + " \\- " + roff_escape(root.help) + "\n";

  // The indent is undone after the command lines, so later sections start at the normal margin.
  out += ".SH SYNOPSIS\n.in +4n\n";
  out += ".ti -4n\n\\fB" + name + "\\fR \\fICOMMAND\\fR [\\fIOPTIONS\\fR]\n.br\n";
  // Written out by hand because is_help removes these options from the per-command synopsis lines.
  out += ".ti -4n\n\\fB" + name + "\\fR [\\fB\\-h\\fR|\\fB\\-\\-help\\fR|\\fB\\-V\\fR|\\fB\\-\\-version\\fR]\n.br\n";
  for (const auto& cmd : root.subcommands) synopsis(out, cmd);
  out += ".in -4n\n";

  // This prose bypasses roff_escape, so its hyphens and font changes are written as roff escapes
  // directly.
  out += ".SH DESCRIPTION\n" + name + " searches the DigiKey electronics catalogue through DigiKey's product API "
         "(version 4) and hands every answer on in one normalised JSON shape.\n";
  out += ".PP\n\\fBserve\\fR is the backend service: it holds the DigiKey credentials, caches answers for ten "
         "minutes and answers JSON requests on port 8777. With \\fB\\-\\-demo\\fR it answers from a built-in "
         "catalogue of invented sample data instead and calls nobody.\n";
  out += ".PP\nWith \\fB\\-\\-cache sqlite:\\fR\\fIPATH\\fR the answers are kept in an SQLite file as well, so that "
         "they outlive a restart and serve processes on one machine share them. When DigiKey fails (rate limit, "
         "server error, time-out, no connection) an expired answer stands in, marked by the headers Age and "
         "Cache-Status; after DigiKey's 429 nothing is sent to DigiKey until its Retry-After has passed. "
         "\\fBGET /metrics\\fR gives the service's counters in Prometheus' text format.\n";
  out += ".PP\n\\fBsearch\\fR, \\fBpart\\fR and \\fBhealth\\fR print JSON for shells, scripts and agents. They use "
         "the backend named by \\fB\\-\\-api\\fR or \\fBDIGIKEY_API\\fR, else one answering on "
         "http://127.0.0.1:8777, else DigiKey directly with the credentials of their own environment.\n";
  out += ".PP\n\\fBmcp\\fR is a Model Context Protocol server for AI agents: one JSON-RPC message per line on "
         "standard input and output, logs on standard error, the tools search_parts, get_part, price_bom and "
         "backend_health, answered by the backend the same choice finds. \\fBserve\\fR answers the same protocol "
         "at \\fBPOST /mcp\\fR (Streamable HTTP, no session needed; progress of price_bom as an event stream).\n";
  out += ".PP\n\\fBapp\\fR serves a search page on port 8891 and forwards its searches to the backend; its BOM view "
         "prices a dropped, chosen or pasted CSV file line by line through the backend's streamed bom action.\n";

  out += ".SH OPTIONS\n";
  // The program's own options are listed in full, help and version included.
  for (const auto& o : root.options) describe_option(out, o, root);
  out += ".SH COMMANDS\n";
  for (const auto& cmd : root.subcommands) describe_command(out, cmd, root);
  // Stated once here because describe_command leaves the help options out of every command.
  out += ".PP\nEvery command also takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR.\n";

  out += ".SH ENVIRONMENT\n";
  // Variables that stand in for options come first, sorted by name, then the fixed table.
  describe_variables(out, root);

  out += ".SH FILES\n";
  for (const auto& f : FILES) out += ".TP\n\\fI" + roff_escape(f.path) + "\\fR\n" + roff_escape(f.text) + "\n";

  out += ".SH EXIT STATUS\n";
  out += ".TP\n0\nSuccess; also help, version and completion output.\n";
  out += ".TP\n1\nThe command failed; one ERROR: line on standard error says why.\n";
  out += ".TP\n2\nUsage error, including a missing command.\n";

  out += ".SH EXAMPLES\n.nf\n";
  // Inside .nf each example stays on its own line, and roff_escape turns its hyphens and
  // backslashes into roff escapes.
  for (const char* line : {"orvane-digikey serve --demo", "orvane-digikey search lm358 --limit 5 | jq '.components[].mpn'",
                           "orvane-digikey part 296-LM358P-ND", "orvane-digikey completions zsh"})
    out += roff_escape(line) + "\n";
  out += ".fi\n";
  return out;
}
