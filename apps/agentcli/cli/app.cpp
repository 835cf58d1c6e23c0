/*
 * Turns the argument list into one command run and an exit code. Main registers the entries of
 * commandTable as CLI11 subcommands, parses, then hands the chosen entry to doCommand, which sets
 * up logging, the client and the response map before it calls the command's body. Failures past
 * parsing travel as exceptions to Main's last catch, which prints the message and asks exitCodeOf
 * for the code.
 */
#include "app.h"

#include <CLI/CLI.hpp>

#include <map>
#include <optional>

#include "cli/commands.h"
#include "cli/response_file.h"
#include "common/fatal_error.h"
#include "common/installed_client.h"
#include "common/log.h"

namespace agentcli {
namespace {

struct CliOptions {
  std::string Url;
  std::string InstallDir;
  std::string Response;
  bool Quiet = false;
  int Verbose = 0;
};

// Lists each command with its short description; a command's own help shows the long one.
class Formatter : public CLI::Formatter {
 public:
  // at() throws for a name without an entry, so Main records a description for each subcommand it
  // adds.
  std::string make_subcommand(const CLI::App* sub) const override {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true), shortDescriptions.at(sub->get_name()),
                             get_column_width());
    return out.str();
  }
  std::map<std::string, std::string> shortDescriptions;
};

void doCommand(const CommandSpec& command, const CliOptions& options, const std::vector<std::string>& args,
               System& system, Console& console, std::ostream& out, std::ostream& err) {
  setVerbosity(options.Verbose);
  // The optional lets the client be built inside the try block and still outlive it; the context
  // refers to it until the body returns.
  std::optional<InstalledClient> client;
  try {
    client.emplace(InstalledClient::create(system, out, options.Url, options.InstallDir));
  } catch (const std::exception& e) {
    throw CausedFatalf(exitUsage, e, "Error loading client configuration");
  }
  ResponseMap responses;
  if (!options.Response.empty()) {
    std::string text;
    try {
      text = system.readFile(options.Response);
    } catch (const std::exception& e) {
      throw CausedFatalf(exitResponseFile, e, "Error opening response file '" + options.Response + "'");
    }
    // Reading and parsing fail with different messages but the same exit code.
    try {
      responses = ParseResponses(text);
    } catch (const std::exception& e) {
      throw CausedFatalf(exitResponseFile, e, "Error parsing response file '" + options.Response + "'");
    }
  }
  CommandContext context{*client, responses, console, system, out, err};
  command.body(context, args);
}

}  // namespace

bool invokedAsAgentcli(const std::string& programPath) {
  size_t slash = programPath.find_last_of("\\/");
  return toLowerAscii(slash == std::string::npos ? programPath : programPath.substr(slash + 1)) == "agentcli.exe";
}

int Main(const std::vector<std::string>& args, System& system, Console& console, std::ostream& out,
         std::ostream& err) {
  CliOptions options;
  CLI::App app("", "agentcli");
  auto formatter = std::make_shared<Formatter>();
  app.formatter(formatter);
  app.allow_windows_style_options();
  // Subcommands copy this and the other parser settings when they are created, so these calls come
  // before add_subcommand. Fallthrough lets global options follow the command name, as in "backup
  // -v".
  app.fallthrough();
  app.require_subcommand(1);
  app.set_help_flag("-h,--help,-?", "Show this help message");
  app.add_option("-u,--url", options.Url, "base url of running service")->type_name("URL");
  app.add_option("-d,--installdir", options.InstallDir, "vaultmate client installation directory")->type_name("dir");
  app.add_option("-r,--response", options.Response, "response file")->type_name("file");
  app.add_flag("-q,--quiet", options.Quiet, "do not prompt for answers");
  app.add_flag("-v,--verbose", options.Verbose, "increase verbosity");

  // The parser keeps references to the positional vectors; a std::map does not move its nodes, so
  // they stay valid while later commands are added.
  std::map<const CLI::App*, std::pair<const CommandSpec*, std::vector<std::string>>> commands;
  for (const CommandSpec& spec : commandTable()) {
    CLI::App* sub = app.add_subcommand(spec.name, spec.longDescription);
    formatter->shortDescriptions[spec.name] = spec.shortDescription;
    if (spec.hidden) sub->group("");
    auto& [command, positional] = commands[sub];
    command = &spec;
    CLI::Option* arguments = sub->add_option("arguments", positional, "");
    if (spec.name == std::string("import")) {
      arguments->description("backup timestamp (RFC 3339, or \"now\") and import root")->type_name("[timestamp|now] [root]");
    } else {
      arguments->group("");
    }
  }

  // CLI11 consumes such a vector from its back: "import now root" has to arrive as root, now,
  // import.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    // The help exceptions derive from ParseError, so their handlers have to come first.
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    app.exit(e, out, err);
    return exitOk;
  } catch (const CLI::CallForAllHelp& e) {
    app.exit(e, out, err);
    return exitOk;
  } catch (const CLI::ParseError& e) {
    err << e.what() << "\n";
    return exitUsage;
  }

  for (const auto& [sub, entry] : commands) {
    if (!sub->parsed()) continue;
    try {
      doCommand(*entry.first, options, entry.second, system, console, out, err);
      out.flush();
      return exitOk;
    } catch (const std::exception& e) {
      // Output already produced is flushed first, so that the error text follows it.
      out.flush();
      err << e.what() << "\n";
      err.flush();
      return exitCodeOf(e);
    }
  }
  return exitUsage;
}

}  // namespace agentcli
