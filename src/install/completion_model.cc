/*
 * Builds the shell-neutral completion model from a CLI11 app tree. command_of walks an app's
 * options and named subcommands and recurses into each subcommand with its path extended. Along
 * the way it turns non-positional options into CompletionOption entries and positionals into
 * CompletionPositional entries, skipping anything in an empty group. all_commands flattens the
 * result in pre-order for the script writers, which match words on path_key and
 * value_option_names.
 */
#include "install/completion_model.h"

namespace {

// Scripts show help texts on one line each.
std::string one_line(std::string_view text) {
  std::string out;
  bool blank = false;
  // Each run of blanks becomes one space, and leading and trailing blanks vanish: "  a\n\tb "
  // gives "a b".
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::vector<std::string> choices_of(const CommandTreeView& tree, const CLI::Option* opt) {
  // An option with no recorded choice list gets no fixed values.
  auto it = tree.choices.find(opt);
  return it == tree.choices.end() ? std::vector<std::string>{} : it->second;
}

CompletionCommand command_of(const CommandTreeView& tree, const CLI::App& app, std::vector<std::string> path) {
  CompletionCommand cmd;
  cmd.path = std::move(path);
  cmd.help = one_line(app.get_description());
  for (const CLI::Option* opt : app.get_options()) {
    // An empty group is how the parser hides an option from help; hide it here too.
    if (opt->get_group().empty()) continue;
    if (opt->nonpositional()) {
      CompletionOption o;
      for (const auto& s : opt->get_snames()) o.names.push_back("-" + s);
      for (const auto& l : opt->get_lnames()) o.names.push_back("--" + l);
      o.help = one_line(opt->get_description());
      // Flags expect no items; any option expecting one or more takes a value.
      o.takes_value = opt->get_items_expected_max() > 0;
      // The parser appends its checks to the type name ("PORT:INT in [0 - 65535]").
      if (o.takes_value) o.value_name = opt->get_type_name().substr(0, opt->get_type_name().find(':'));
      o.values = choices_of(tree, opt);
      if (o.takes_value) o.default_value = opt->get_default_str();
      auto env = tree.env_names.find(opt);
      // A name recorded in the tree overrides the env name the parser knows.
      o.env = env != tree.env_names.end() ? env->second : opt->get_envname();
      cmd.options.push_back(std::move(o));
    } else {
      CompletionPositional p;
      p.name = opt->get_name();
      int max = opt->get_items_expected_max();
      // A maximum at or above the parser's vector size marks an unbounded positional, kept as ANY.
      p.count = max >= CLI::detail::expected_max_vector_size ? CompletionPositional::ANY : max;
      p.values = choices_of(tree, opt);
      cmd.positionals.push_back(std::move(p));
    }
  }
  // Nameless subcommands are skipped, as are subcommands hidden with an empty group.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); })) {
    if (sub->get_group().empty()) continue;
    auto sub_path = cmd.path;
    sub_path.push_back(sub->get_name());
    cmd.subcommands.push_back(command_of(tree, *sub, std::move(sub_path)));
  }
  return cmd;
}

void collect(const CompletionCommand& cmd, std::vector<const CompletionCommand*>& out) {
  // Root comes first, then each subtree in declaration order; the pointers refer into root and
  // stay valid only as long as root does.
  out.push_back(&cmd);
  for (const auto& sub : cmd.subcommands) collect(sub, out);
}

}  // namespace

CompletionCommand completion_model(const CommandTreeView& tree) {
  return command_of(tree, tree.app, {tree.app.get_name()});
}

std::vector<const CompletionCommand*> all_commands(const CompletionCommand& root) {
  std::vector<const CompletionCommand*> out;
  collect(root, out);
  return out;
}

std::string path_key(const CompletionCommand& cmd, std::string_view sep) {
  std::string key;
  for (const auto& word : cmd.path) {
    if (!key.empty()) key += sep;
    key += word;
  }
  return key;
}

std::vector<std::string> value_option_names(const CompletionCommand& cmd) {
  std::vector<std::string> names;
  for (const auto& opt : cmd.options)
    if (opt.takes_value) names.insert(names.end(), opt.names.begin(), opt.names.end());
  return names;
}
