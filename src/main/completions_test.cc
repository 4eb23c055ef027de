/*
 * Tests shell completion as derived from the program's command tree. It first checks the model
 * read from the tree: each option, whether it takes a value, its value name, and the values and
 * counts of positionals. It then generates a script for every shell from a tree that has gained a
 * new option and a new subcommand. The bash script is also run: it is written to a temporary file,
 * sourced in a bare bash with COMP_WORDS and COMP_CWORD set, and the COMPREPLY it fills is echoed
 * back for comparison. Help text full of shell metacharacters must still leave the bash and zsh
 * scripts parseable, and must come back unchanged from fish.
 */
#include "install/completions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "install/completion_model.h"
#include "main/command_tree.h"

namespace {

// The same five names the completions subcommand is expected to offer for its shell positional.
const char* SHELLS[] = {"bash", "elvish", "fish", "powershell", "zsh"};

// Searches only the root's direct subcommands, matching the last element of each path, and returns
// nullptr when none matches.
const CompletionCommand* find(const CompletionCommand& root, const std::string& name) {
  for (const auto& sub : root.subcommands)
    if (sub.path.back() == name) return &sub;
  return nullptr;
}

// Returns the first option with any name equal to name, so an option is found by its short or its
// long form alike.
const CompletionOption* find_option(const CompletionCommand& cmd, const std::string& name) {
  for (const auto& opt : cmd.options)
    for (const auto& n : opt.names)
      if (n == name) return &opt;
  return nullptr;
}

// Runs a shell command line; returns its standard output.
std::string output_of(const std::string& command) {
  std::string out;
  // popen hands the line to the shell, so quoting inside command is shell syntax; a failure to
  // start yields text that no expected output matches.
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Writes text to a unique file under /tmp so a shell can source it, and deletes the file when the
// object goes out of scope.
struct TempScript {
  std::string path;
  explicit TempScript(const std::string& text) {
    // mkstemp replaces the trailing XXXXXX in place and creates the file; its descriptor is closed
    // and the file is reopened by name.
    char name[] = "/tmp/orvane-completion-XXXXXX";
    int fd = ::mkstemp(name);
    ::close(fd);
    path = name;
    // The temporary stream is flushed and closed at the end of this statement, so the text is on
    // disk before any shell reads it.
    std::ofstream(path) << text;
  }
  ~TempScript() { std::remove(path.c_str()); }
};

// Completes the words in bash with COMP_WORDS/COMP_CWORD set, the last word being the one at the cursor.
std::string bash_complete(const std::string& script, const std::string& words) {
  TempScript file(script);
  // Words go unquoted into COMP_WORDS=( ), so bash splits them at spaces and a literal "" becomes
  // an empty last word; for "orvane-digikey inv" there are two words and COMP_CWORD is 1.
  return output_of("bash --norc -c 'source " + file.path + "; COMP_WORDS=(" + words +
                   "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _orvane_digikey; echo \"${COMPREPLY[*]}\"'");
}

}  // namespace

TEST(CompletionModel, ReadsOptionsValuesAndPositionalsFromTheTree) {
  auto tree = build_command_tree();
  // The model is read from the same tree view that completion_script receives.
  auto root = completion_model(tree_view(*tree));

  struct Case {
    const char* command;  // "" for the program itself
    const char* option;
    bool takes_value;
    const char* value_name;
  };
  for (auto [command, option, takes_value, value_name] : {
           Case{"", "-V", false, ""},
           {"", "--help", false, ""},
           {"serve", "--port", true, "PORT"},
           {"search", "--limit", true, "LIMIT"},
           {"search", "--in-stock-only", false, ""},
           {"app", "--tab-name", true, "TAB_NAME"},
           {"app", "--dev", false, ""},
           {"install", "-h", false, ""},
       }) {
    // An empty command string selects the root itself instead of searching its subcommands.
    const CompletionCommand* cmd = *command ? find(root, command) : &root;
    ASSERT_NE(cmd, nullptr) << command;
    const CompletionOption* opt = find_option(*cmd, option);
    ASSERT_NE(opt, nullptr) << command << " " << option;
    EXPECT_EQ(opt->takes_value, takes_value) << command << " " << option;
    EXPECT_EQ(opt->value_name, value_name) << command << " " << option;
  }
  // -V must sit on the root only, while -h is expected on a subcommand as well.
  EXPECT_EQ(find_option(*find(root, "search"), "-V"), nullptr) << "--version belongs to the top level only";

  // at(0) throws when there is no positional, which fails the test instead of reading past the
  // end.
  const auto& shell = find(root, "completions")->positionals.at(0);
  EXPECT_EQ(shell.count, 1);
  EXPECT_EQ(shell.values, (std::vector<std::string>{"bash", "elvish", "fish", "powershell", "zsh"}));
  const auto& topics = find(root, "help")->positionals.at(0);
  // ANY means any number of topics, and the values must list the other subcommands in exactly this
  // order, without help itself.
  EXPECT_EQ(topics.count, CompletionPositional::ANY);
  EXPECT_EQ(topics.values,
            (std::vector<std::string>{"serve", "search", "part", "health", "bom", "substitutes", "mcp", "app", "install", "completions"}));
}

// The generator knows no option by name: whatever the tree gains, every script offers.
TEST(CompletionScripts, OfferArgumentsAddedToTheTree) {
  auto tree = build_command_tree();
  // static gives the variables that add_option binds a lifetime beyond this test body.
  static std::string colour, aisle;
  auto* colour_opt = tree->app.get_subcommand("search")->add_option("--colour", colour, "Colour of the part");
  // choices is keyed by the option pointer and supplies the values offered after --colour.
  tree->choices[colour_opt] = {"mauve", "taupe"};
  tree->app.add_subcommand("inventory", "Count what is on the shelf")->add_option("--aisle", aisle, "Which store");

  for (const char* shell : SHELLS) {
    auto script = completion_script(tree_view(*tree), shell);
    ASSERT_TRUE(script.has_value()) << shell;
    // Every script must name the new option, its two choices, the new subcommand and that
    // subcommand's option.
    for (const char* word : {"colour", "mauve", "taupe", "inventory", "aisle"})
      EXPECT_NE(script->find(word), std::string::npos) << shell << " lacks " << word;
    // Bash shows no descriptions.
    if (std::string(shell) != "bash") {
      EXPECT_NE(script->find("Count what is on the shelf"), std::string::npos) << shell;
    }
  }

  auto bash = completion_script(tree_view(*tree), "bash").value();
  struct Case {
    const char* words;
    const char* offered;
  };
  // Each case pairs the typed words with the COMPREPLY line expected; the "--colour = t" case has
  // = as a separate word, as bash splits "--colour=t", and only taupe starts with t.
  for (auto [words, offered] : {
           Case{"orvane-digikey search --co", "--colour\n"},
           {"orvane-digikey search --colour \"\"", "mauve taupe\n"},
           {"orvane-digikey search --colour = t", "taupe\n"},
           {"orvane-digikey inv", "inventory\n"},
           {"orvane-digikey inventory --", "--help --aisle\n"},
       })
    EXPECT_EQ(bash_complete(bash, words), offered) << words;
}

TEST(CompletionScripts, KeepHelpTextsLiteral) {
  // Holds a single quote, a command substitution, backticks, double quotes, brackets, a backslash
  // and a non-ASCII quotation mark, any of which could break a script that copied it raw.
  const std::string awkward = "it's $(echo pwned) `x` \"q\" [b] \\z \u2019";
  auto tree = build_command_tree();
  static std::string value;
  tree->app.get_subcommand("search")->add_option("--awkward", value, awkward);

  for (const char* shell : {"bash", "zsh"}) {
    TempScript file(completion_script(tree_view(*tree), shell).value());
    // -n makes each shell only parse the script; "parsed" is echoed only when parsing succeeded,
    // and 2>&1 brings any syntax error into the compared output.
    EXPECT_EQ(output_of(std::string(shell) + " -n " + file.path + " 2>&1 && echo parsed"), "parsed\n") << shell;
  }
  TempScript fish(completion_script(tree_view(*tree), "fish").value());
  // complete -C prints each candidate followed by a tab and its description, which must match the
  // help text byte for byte.
  EXPECT_EQ(output_of("fish --no-config -c 'source " + fish.path + "; complete -C \"orvane-digikey search --awk\"'"),
            "--awkward\t" + awkward + "\n");
}

TEST(CompletionScripts, RefuseAnUnknownShell) {
  auto tree = build_command_tree();
  // The error holds the shell name as given.
  EXPECT_EQ(completion_script(tree_view(*tree), "tcsh").error(), "no completion script for shell 'tcsh'");
}
