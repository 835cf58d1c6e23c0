/*
 * Scripts the typed lines through FakeConsole and checks returned values and exact transcripts,
 * first for the single prompt functions and then for AskStruct. AskStruct takes a record whose
 * fields name a target variable by pointer, string tags such as prompt, response and validate, and
 * optionally a flag for values already provided. It fills a field from the response map if its
 * response key is there and otherwise asks on the console. A bad typed answer is asked again, a
 * bad mapped one is an error, and a faulty tag raises ProgramFault.
 */
#include "cli/prompts.h"

#include <gtest/gtest.h>

#include "common/fatal_error.h"
#include "tests/fake_system.h"

namespace agentcli {
namespace {

using test::FakeConsole;

// Turns a throw into its message so that it can be compared. The fixed text for no throw makes a
// missing error show up as a readable mismatch.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(Prompts, StringPromptUsesDefaultAndRepeatsAfterValidationFailure) {
  // One script feeds both calls: the first takes the empty line and returns its default, the
  // second reads "x", which is under the minimum of 3, and then "valid".
  FakeConsole console({"", "x", "valid"});
  Validator v = validateLength(3, 10);
  EXPECT_EQ(promptString(console, "Backup Account name", v, "host"), "host");
  // Without a default, an empty answer asks again; a short one prints the error.
  EXPECT_EQ(promptString(console, "Backup Group", v, ""), "valid");
  EXPECT_EQ(console.output,
            "Backup Account name [host]: Backup Group: Must be between 3 and 10 characters\nBackup Group: ");
}

// Blanks alone count as an empty answer. The default "pc" has two characters, below the minimum of
// 3, and is still returned.
TEST(Prompts, DefaultIsTakenWithoutValidation) {
  FakeConsole console({"  "});
  EXPECT_EQ(promptString(console, "Backup Account name", validateLength(3, 250), "pc"), "pc");
}

TEST(Prompts, PasswordConfirmationMismatchAsksBothAgain) {
  // The first pair differs, so both questions start over. "short" has 5 characters, under the
  // minimum of 6, and is refused before a confirmation is asked. With the final pair that makes 2
  // + 1 + 2 = 5 reads.
  FakeConsole console({"secret1", "secret2", "short", "secret3", "secret3"});
  EXPECT_EQ(promptPassword(console, "Backup Account password", true, validateLength(6, 255)), "secret3");
  EXPECT_EQ(console.output,
            "Backup Account password: Confirm Backup Account password: Passwords do not match\n"
            "Backup Account password: Must be between 6 and 255 characters\n"
            "Backup Account password: Confirm Backup Account password: ");
  EXPECT_EQ(console.passwordReads, 5);
}

TEST(Prompts, BoolEnumAndTimePrompts) {
  // A yes/no prompt takes "y" or "n" in any case, or nothing for its default; anything else,
  // "yes" too, asks again without a word.
  FakeConsole console({"maybe", "yes", "Y", "", "PassWord", "nope", "", "bad", "2021-03-04T05:06:07Z"});
  EXPECT_TRUE(promptBool(console, "Enable remote tunnel", false));
  EXPECT_FALSE(promptBool(console, "Restore workspace", false));
  EXPECT_EQ(promptEnum(console, "Access type", {"platform", "password"}, ""), "password");
  EXPECT_EQ(promptEnum(console, "Access type", {"platform", "password"}, "platform"), "platform");
  EXPECT_EQ(promptTime(console, "Backup Timestamp", std::nullopt).unixSeconds, 1614834367);
  EXPECT_EQ(console.output,
            "Enable remote tunnel [y/N]: Enable remote tunnel [y/N]: Enable remote tunnel [y/N]: "
            "Restore workspace [y/N]: "
            "Access type (platform, password): "
            "Access type (platform, password) [platform]: Invalid selection, choose one of platform, password\n"
            "Access type (platform, password) [platform]: "
            "Backup Timestamp: Invalid time (cannot parse \"bad\" as RFC 3339 time: bad year)\n"
            "Backup Timestamp: ");
}

TEST(Prompts, EndOfInputEndsTheQuestion) {
  // The empty line is no answer without a default, so the prompt reads again and finds the script
  // used up. The read error has to leave the loop, or a closed input would make it ask forever.
  FakeConsole console({""});
  EXPECT_THROW(promptString(console, "Backup Group", nullptr, ""), ConsoleReadError);
}

struct Account {
  std::string address, group, name, password;
  bool restore = false;
};

// The record keeps pointers into the account, which must outlive it. In validate the upper bound
// is exclusive: len<200 allows 199 characters at most.
PromptRecord accountRecord(Account& a) {
  return {
      {"VelmoraAddr", &a.address, {{"prompt", "Velmora Address"}, {"response", "velmora_address"}, {"validate", "len>=2,len<200"}}},
      {"Group", &a.group, {{"prompt", "Backup Group"}, {"response", "group"}, {"validate", "len>=2,len<200"}}},
      {"AccountName", &a.name, {{"prompt", "Backup Account name"}, {"response", "account_name"}, {"validate", "len>=3,len<250"}}},
      {"AccountPassword", &a.password,
       {{"prompt", "Backup Account password"}, {"response", "account_password"}, {"type", "password"},
        {"confirm", "true"}, {"validate", "len>=4,len<255"}}},
      {"RestoreWorkspace", &a.restore, {{"prompt", "Restore workspace"}, {"response", "restore_workspace"}}},
  };
}

TEST(AskStruct, MappedAnswersAreNeverPromptedOrConfirmed) {
  Account a;
  a.name = "host";
  // Only the address and the password lack a mapped value, so three lines suffice, the last being
  // the confirmation.
  FakeConsole console({"srv:1", "pass1", "pass1"});
  AskStruct(accountRecord(a), {{"group", "g1"}, {"account_name", "meg"}, {"restore_workspace", "1"}}, console);
  EXPECT_EQ(a.address, "srv:1");
  EXPECT_EQ(a.group, "g1");
  EXPECT_EQ(a.name, "meg");
  EXPECT_EQ(a.password, "pass1");
  EXPECT_TRUE(a.restore);
  EXPECT_EQ(console.output, "Velmora Address: Backup Account password: Confirm Backup Account password: ");
}

TEST(AskStruct, MappedAnswersThatFailValidation) {
  struct Case {
    ResponseMap responses;
    const char* error;
  } cases[] = {
      {{{"group", std::string(200, 'g')}}, "Response field 'group' failed validation: Must be between 2 and 200 characters"},
      {{{"restore_workspace", "maybe"}}, "Response field 'restore_workspace' failed validation: Invalid boolean value 'maybe'"},
      {{{"restore_workspace", ""}}, "Response field 'restore_workspace' failed validation: Invalid boolean value ''"},
  };
  for (const auto& c : cases) {
    Account a;
    // This base passes validation as it stands, so the entry a case overrides is the sole cause of
    // its error.
    ResponseMap all{{"velmora_address", "srv"}, {"group", "grp"}, {"account_name", "name"},
                    {"account_password", "pass1"}, {"restore_workspace", "no"}};
    for (const auto& [k, v] : c.responses) all[k] = v;
    // No lines are scripted, so a mapped field that prompted anyway would fail on reading instead
    // of giving the expected text. This covers the empty boolean too, which is an error and not a
    // reason to ask.
    FakeConsole console;
    EXPECT_EQ(errorOf([&] { AskStruct(accountRecord(a), all, console); }), c.error);
  }
}

TEST(AskStruct, BooleanWordsInAnyCase) {
  for (const auto& [word, value] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"T", true}, {"True", true}, {"y", true}, {"YES", true},
           {"0", false}, {"f", false}, {"FALSE", false}, {"N", false}, {"no", false}}) {
    // Starts as the opposite of the expected value, so a field left untouched fails the check.
    bool flag = !value;
    FakeConsole console;
    AskStruct({{"RestoreWorkspace", &flag, {{"response", "restore_workspace"}}}}, {{"restore_workspace", word}}, console);
    EXPECT_EQ(flag, value) << word;
  }
}

// Stricter than the console prompt, which accepts "PassWord": a mapped value must have the listed
// spelling. Blanks after the comma in the enum tag are not part of the choice.
TEST(AskStruct, EnumFromTheFileMustMatchExactly) {
  std::string access;
  PromptRecord record{{"AccessType", &access, {{"prompt", "Access type"}, {"response", "remote_tunnel_access_type"}, {"enum", "platform, password"}}}};
  FakeConsole console;
  EXPECT_EQ(errorOf([&] { AskStruct(record, {{"remote_tunnel_access_type", "Password"}}, console); }),
            "Response field 'remote_tunnel_access_type' failed validation: Invalid value 'Password' for enum, must be "
            "one of platform, password");
  AskStruct(record, {{"remote_tunnel_access_type", "password"}}, console);
  EXPECT_EQ(access, "password");
}

// A field whose flag is true keeps its value even though the map has an answer for it. With the
// flag false the response replaces the old value: 03:04:05+02:00 is 01:04:05 UTC, or 1614819845.
TEST(AskStruct, ProvidedFieldsAndTimes) {
  std::optional<Timestamp> when = Timestamp{1, 0, 0};
  std::string root = "given";
  bool whenProvided = false;
  bool rootProvided = true;
  PromptRecord record{
      {"BackupTimestamp", &when, {{"prompt", "Backup Timestamp"}, {"response", "import_backup_timestamp"}}, &whenProvided},
      {"ImportRoot", &root, {{"prompt", "Root"}, {"response", "import_backup_root"}}, &rootProvided},
  };
  FakeConsole console;
  AskStruct(record, {{"import_backup_timestamp", "2021-03-04T03:04:05+02:00"}, {"import_backup_root", "ignored"}}, console);
  EXPECT_EQ(when->unixSeconds, 1614819845);
  EXPECT_EQ(root, "given");
  EXPECT_EQ(errorOf([&] { AskStruct(record, {{"import_backup_timestamp", "yesterday"}}, console); }).rfind(
                "Response field 'import_backup_timestamp' is not a valid timestamp: ", 0),
            0u);
}

// A mistake in the tags is the program's own error, not the user's, so it has a separate exception
// type and is not answered by asking again. An enum tag of blanks alone counts as having no
// values.
TEST(AskStruct, FaultyRecordsStopTheProgram) {
  std::string text;
  std::optional<Timestamp> time;
  struct Case {
    PromptField field;
    const char* fault;
  } cases[] = {
      {{"F", &text, {{"type", "number"}}}, "unknown string type"},
      {{"F", &text, {{"enum", " "}}}, "enum string missing values"},
      {{"F", &text, {{"validate", "size<3"}}}, "unknown validation term"},
      {{"F", &text, {{"type", "password"}, {"confirm", "sometimes"}}}, "Invalid confirmation value"},
      {{"F", &time, {{"type", "date"}}}, "unknown time type"},
  };
  for (const auto& c : cases) {
    // One line is ready in case a field prompts before its faulty tag is noticed; otherwise a read
    // error could take the place of the expected fault.
    FakeConsole console({"answer"});
    try {
      AskStruct({c.field}, {}, console);
      // Reached only if nothing was thrown, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << c.fault;
    } catch (const ProgramFault& e) {
      EXPECT_STREQ(e.what(), c.fault);
    }
  }
}

}  // namespace
}  // namespace agentcli
