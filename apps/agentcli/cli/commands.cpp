/*
 * Holds the command bodies and the table that Main registers them from. A body that needs input
 * describes it as a PromptRecord pointing at its own local variables; AskStruct fills these from
 * the response map or the console, and only then is the client called with them. Bodies that start
 * a task pass the client's result to WaitForTask and report completion on err, while requested
 * information goes to out. Errors are left to propagate as exceptions, which skips the closing
 * message.
 */
#include "commands.h"

#include "cli/prompts.h"
#include "cli/random_string.h"
#include "common/fatal_error.h"
#include "common/secret_mask.h"

namespace agentcli {
namespace {

using Tags = std::map<std::string, std::string>;

// The strict boolean words of the generation switches; anything else is not true.
bool strictlyTrue(const ResponseMap& responses, const std::string& key) {
  // The lookup is exact, so the key must be passed in lower case, as ParseResponses stores it.
  // "yes" and "y" count as true for parseBoolWord but not here.
  auto it = responses.find(key);
  if (it == responses.end()) return false;
  const std::string& v = it->second;
  return v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True";
}

// The name only serves as a suggested account name, so a failure is not fatal: with an empty
// default, promptString shows no suggestion and insists on an answer.
std::string hostNameOrEmpty(System& system) {
  try {
    return system.hostName();
  } catch (const std::exception&) {
    return "";
  }
}

// Shared by create_account and reconnect_account, so one response file key answers the same
// question in both. The bounds here admit 2 to 199 bytes.
const Tags kAddressTags{{"prompt", "Velmora Address"}, {"response", "velmora_address"}, {"validate", "len>=2,len<200"}};
const Tags kGroupTags{{"prompt", "Backup Group"}, {"response", "group"}, {"validate", "len>=2,len<200"}};
const Tags kAccountNameTags{
    {"prompt", "Backup Account name"}, {"response", "account_name"}, {"validate", "len>=3,len<250"}};

// What the agent answered is shown as every text of the agent is: with its secrets masked.
void about(CommandContext& c, const std::vector<std::string>&) {
  ClientInfo info = c.client.GetClientInfo();
  c.out << "Version: " << redactSecrets(info.Version) << "\nBrand  : " << redactSecrets(info.BrandId)
        << "\nJava   : " << redactSecrets(info.JavaVersion) << "\n";
}

void backup(CommandContext& c, const std::vector<std::string>&) {
  c.client.WaitForTask(c.client.Backup());
  c.err << "Backup complete\n";
}

void updateCheck(CommandContext& c, const std::vector<std::string>&) {
  c.client.WaitForTask(c.client.UpdateCheck());
  c.err << "Update check initiated\n";
}

// Unlike backup, this returns without WaitForTask, hence "queued" in the message.
void scan(CommandContext& c, const std::vector<std::string>&) {
  c.client.VistarScan();
  c.err << "Vistar scan task queued\n";
}

// Generated secrets go into the response map before AskStruct runs, so their fields count as
// answered: they are neither prompted for nor confirmed, and they replace a value the response
// file gave. Their 24 characters fit both length rules below, 4 to 254 for the password and 8 to
// 54 for the key.
void createAccount(CommandContext& c, const std::vector<std::string>&) {
  RandomBytes random = [&](std::uint8_t* out, std::size_t count) { c.system.randomBytes(out, count); };
  if (strictlyTrue(c.responses, "gen_account_password")) {
    c.responses["account_password"] = GenerateRandomASCIIString(24, random);
  }
  if (strictlyTrue(c.responses, "gen_encryption_key")) {
    c.responses["encryption_key"] = GenerateRandomASCIIString(24, random);
  }
  std::string address, group, createKey, password, encryptionKey;
  std::string accountName = hostNameOrEmpty(c.system);
  // The record holds raw pointers, so the variables above must live until AskStruct returns. The
  // order of the entries is the order of the questions. The two secrets set "confirm" because they
  // are typed without echo and define a new account; the create key is asked once.
  PromptRecord record{
      {"VelmoraAddr", &address, kAddressTags},
      {"Group", &group, kGroupTags},
      {"CreateKey", &createKey,
       {{"prompt", "Account Create Key"}, {"response", "create_key"}, {"type", "password"}, {"confirm", "false"},
        {"validate", "len>=2,len<200"}}},
      {"AccountName", &accountName, kAccountNameTags},
      {"AccountPassword", &password,
       {{"prompt", "Backup Account password"}, {"response", "account_password"}, {"type", "password"},
        {"confirm", "true"}, {"validate", "len>=4,len<255"}}},
      {"EncryptionKey", &encryptionKey,
       {{"prompt", "Encryption Key"}, {"response", "encryption_key"}, {"type", "password"}, {"confirm", "true"},
        {"validate", "len>=8,len<55"}}},
  };
  AskStruct(record, c.responses, c.console);
  c.client.WaitForTask(c.client.CreateAccount(address, group, createKey, accountName, password, encryptionKey));
  c.err << "Account created\n";
}

// Each value comes from the command line, else the response map, else a prompt. "import now"
// settles the timestamp and leaves only the root to be looked up or asked.
void import_(CommandContext& c, const std::vector<std::string>& args) {
  // Preset to the current time, which serves both as the meaning of "now" and as the prompt's
  // default. It also keeps the optional filled, so the dereference in the Import call is valid.
  std::optional<Timestamp> timestamp = c.system.now();
  bool timestampProvided = false;
  std::string root;
  bool rootProvided = false;
  if (!args.empty()) {
    if (toLowerAscii(args[0]) != "now") {
      try {
        timestamp = parseRfc3339(args[0]);
      } catch (const std::exception& e) {
        throw Wrapped("Invalid backup timestamp", e);
      }
    }
    // Set for "now" as well, so that the preset time is kept without a question.
    timestampProvided = true;
  }
  if (args.size() > 1) {
    // A root given here is used as it stands: AskStruct skips a provided field together with its
    // length rule.
    root = args[1];
    rootProvided = true;
  }
  PromptRecord record{
      {"BackupTimestamp", &timestamp, {{"prompt", "Backup Timestamp"}, {"response", "import_backup_timestamp"}},
       &timestampProvided},
      {"ImportRoot", &root, {{"prompt", "Root"}, {"response", "import_backup_root"}, {"validate", "len>=2,len<250"}},
       &rootProvided},
  };
  AskStruct(record, c.responses, c.console);
  c.client.WaitForTask(c.client.Import(*timestamp, root));
  c.err << "Import complete\n";
}

// The secrets already exist for this account, so they are asked once, without the confirmation
// create_account requires. Restoring the workspace defaults to no, which an empty answer keeps.
void reconnectAccount(CommandContext& c, const std::vector<std::string>&) {
  std::string address, group, password, encryptionKey;
  std::string accountName = hostNameOrEmpty(c.system);
  bool restoreWorkspace = false;
  PromptRecord record{
      {"VelmoraAddr", &address, kAddressTags},
      {"Group", &group, kGroupTags},
      {"AccountName", &accountName, kAccountNameTags},
      {"AccountPassword", &password,
       {{"prompt", "Backup Account password"}, {"response", "account_password"}, {"type", "password"},
        {"confirm", "false"}, {"validate", "len>=4,len<255"}}},
      {"EncryptionKey", &encryptionKey,
       {{"prompt", "Encryption Key"}, {"response", "encryption_key"}, {"type", "password"}, {"confirm", "false"},
        {"validate", "len>=8,len<55"}}},
      {"RestoreWorkspace", &restoreWorkspace, {{"prompt", "Restore workspace"}, {"response", "restore_workspace"}}},
  };
  AskStruct(record, c.responses, c.console);
  c.client.WaitForTask(
      c.client.ReconnectAccount(address, group, accountName, password, encryptionKey, restoreWorkspace));
  c.err << "Account reconnected\n";
}

// The access type is printed only for an enabled tunnel, so callers may pass an empty one
// otherwise.
void writeTunnelState(std::ostream& out, bool enabled, const std::string& accessType) {
  if (enabled) {
    out << "Remote tunnel enabled with " << accessType << " authentication\n";
  } else {
    out << "Remote tunnel disabled\n";
  }
}

// The questions are asked in separate AskStruct calls because each answer decides whether the next
// applies: no access type for a disabled tunnel, and no password unless the type is "password".
// Values that were not asked for reach SetRemoteTunnelInfo as empty strings.
void remoteTunnel(CommandContext& c, const std::vector<std::string>&) {
  RemoteTunnelInfo current = c.client.GetRemoteTunnelInfo();
  bool enabled = current.remoteManagementEnabled;
  AskStruct({{"Enabled", &enabled, {{"prompt", "Enable remote tunnel"}, {"response", "remote_tunnel_enabled"}}}},
            c.responses, c.console);
  std::string accessType;
  std::string password;
  if (enabled) {
    // The current setting becomes the default in the prompt's brackets.
    accessType = current.accessType;
    AskStruct({{"AccessType", &accessType,
                {{"prompt", "Access type"}, {"response", "remote_tunnel_access_type"}, {"enum", "platform,password"}}}},
              c.responses, c.console);
    if (accessType == "password") {
      // AskStruct lower-cases the response key before its lookup, so the capital letter in this
      // tag still matches the map's lower-case keys.
      AskStruct({{"Password", &password,
                  {{"prompt", "Password"}, {"response", "remote_tunnel_Password"}, {"type", "password"},
                   {"confirm", "true"}, {"validate", "len>=8,len<200"}}}},
                c.responses, c.console);
    }
  }
  c.client.SetRemoteTunnelInfo(enabled, accessType, password);
  writeTunnelState(c.out, enabled, accessType);
}

void showAccount(CommandContext& c, const std::vector<std::string>&) {
  AccountInfo info = c.client.GetAccountInfo();
  c.out << "Account server: " << redactSecrets(info.AccountServer) << "\nStorage server: "
        << redactSecrets(info.StorageServer) << "\n";
  if (!info.MirrorServer.empty()) c.out << "Mirror server : " << redactSecrets(info.MirrorServer) << "\n";
  if (!info.SlaveServers.empty()) {
    std::string joined;
    // Each name is masked on its own before joining; the separator precedes all but the first, so
    // "a" and "b" give "a, b".
    for (size_t i = 0; i < info.SlaveServers.size(); ++i) {
      joined += (i ? ", " : "") + redactSecrets(info.SlaveServers[i]);
    }
    c.out << "Slave servers : " << joined << "\n";
  }
  c.out << "Group         : " << redactSecrets(info.Group) << "\nName          : " << redactSecrets(info.Name) << "\n";
}

void showRemoteTunnel(CommandContext& c, const std::vector<std::string>&) {
  RemoteTunnelInfo info = c.client.GetRemoteTunnelInfo();
  writeTunnelState(c.out, info.remoteManagementEnabled, info.accessType);
}

}  // namespace

// The table is built on the first call and lives until the program ends. Main relies on that, as
// it keeps pointers to the entries. Only import is marked hidden, which takes it out of the help
// listing but leaves it callable.
const std::vector<CommandSpec>& commandTable() {
  static const std::vector<CommandSpec> table{
      {"about", "About client", "Display client information", false, about},
      {"backup", "Backup", "Backup", false, backup},
      {"check_update", "Check for updates", "Check for client updates", false, updateCheck},
      {"create_account", "Create account", "Create new account", false, createAccount},
      {"import", "Import", "Import Backup", true, import_},
      {"vistar_scan", "Queue vistar scan", "Queue vistar scan task", false, scan},
      {"reconnect_account", "Reconnect to account", "Reconnect to an existing account", false, reconnectAccount},
      {"remote_tunnel", "Configure remote tunnel", "Configure remote tunnel", false, remoteTunnel},
      {"show_account", "Show account", "Show account details", false, showAccount},
      {"show_remote_tunnel", "Show remote tunnel", "Show remote tunnel configuration", false, showRemoteTunnel},
  };
  return table;
}

}  // namespace agentcli
