// getNetworkInfo over fake connectivity objects (Wine has no NetworkInformation class)
// and over Wine's own runtime: the six texts for each connectivity level and cost, the
// order of the runtime calls, every failure path, and references, strings and the
// runtime's initialisation balanced on each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "com_vantrel_network_uwp_UwpNetworkService.h"
#include "fake_jni.h"
#include "support/fake_runtime.h"

namespace nativeuwp::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Texts = std::vector<std::optional<std::u16string>>;

// Expected when a runtime call succeeds but hands out no object. It is positive, so FAILED() would
// not see it as a failure: callers have to compare with 0.
constexpr jint kBadNetName = 67;
constexpr jint kClassNotRegistered = static_cast<jint>(0x80040154UL);

// Passes null as the second JNI argument, so these tests run the native without a class or
// receiver object.
jint getNetworkInfo(JNIEnv* env, jobjectArray info) {
  return Java_com_vantrel_network_uwp_UwpNetworkService_getNetworkInfo(env, nullptr, info);
}

class NetworkInfo : public ::testing::Test {
 protected:
  // Runs the native over a six-element array (or `length` elements) and checks that
  // whatever happened, the native let go of everything.
  jint run(Scenario scenario, std::size_t length = 6) {
    // emplace destroys the previous fake before it builds the next. The order matters: the
    // destructor clears the global pointer to the fake in use and the constructor sets it, so
    // building first would leave it null.
    runtime.emplace(std::move(scenario));
    // A new array for every run, so texts() cannot show what an earlier run in the same test
    // wrote.
    info = fake.newObjectArray(length);
    const jint result = getNetworkInfo(env, info);
    // These are EXPECT checks because the ASSERT macros return without a value and cannot be used
    // in a function that returns jint.
    EXPECT_THAT(runtime->unbalanced(), IsEmpty());
    EXPECT_EQ(runtime->stringsHeld(), 0);
    EXPECT_THAT(fake.misuses(), IsEmpty());
    EXPECT_THAT(fake.leaks(), IsEmpty());
    return result;
  }
  // One entry for each element of the last run's array; nullopt stands for an element that was not
  // written.
  Texts texts() const { return fake.texts(info); }

  fakejni::FakeJni fake;
  // Must stay below fake, whose env() it reads: members are initialised in the order of their
  // declaration.
  JNIEnv* env = fake.env();
  // Stays alive after run() returns, so a test can still read the recorded calls and the requested
  // class.
  std::optional<FakeRuntime> runtime;
  jobjectArray info = nullptr;
};

// Uses the scenario's defaults: level 3, cost type 1 and all flags false. The list of calls is
// exact, so an extra, missing or reordered runtime call fails here; note that the approaching
// limit is read before the exceeded one, the reverse of their order in the interface.
TEST_F(NetworkInfo, WiredUnrestrictedConnection) {
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(texts(), (Texts{u"Office LAN", u"InternetAccess", u"Unrestricted", u"False",
                            u"False", u"False"}));
  EXPECT_EQ(runtime->requestedClass(), L"Windows.Networking.Connectivity.NetworkInformation");
  EXPECT_THAT(runtime->calls(),
              ElementsAre("RoInitialize", "RoGetActivationFactory", "GetInternetConnectionProfile",
                          "GetNetworkNames", "get_Size", "GetAt(0)",
                          "GetNetworkConnectivityLevel", "GetConnectionCost",
                          "get_NetworkCostType", "get_Roaming", "get_ApproachingDataLimit",
                          "get_OverDataLimit", "RoUninitialize"));
}

// Level and cost are plain integers, so a case can hold a value that the enums do not name.
struct TextCase {
  INT32 level;
  INT32 costType;
  const char16_t* levelText;
  const char16_t* costText;
};

class Values : public NetworkInfo, public ::testing::WithParamInterface<TextCase> {};

TEST_P(Values, LevelAndCostBecomeTheirTexts) {
  Scenario s;
  s.level = GetParam().level;
  s.costType = GetParam().costType;
  EXPECT_EQ(run(s), 0);
  EXPECT_EQ(texts()[1], GetParam().levelText);
  EXPECT_EQ(texts()[2], GetParam().costText);
}

// Level and cost change together, row by row. In the last row 4 lies past the end of both enums
// and both texts become Unknown, while the call still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Connectivity, Values,
    ::testing::Values(TextCase{0, 0, u"None", u"Unknown"},
                      TextCase{1, 1, u"LocalAccess", u"Unrestricted"},
                      TextCase{2, 2, u"ConstrainedInternetAccess", u"Fixed"},
                      TextCase{3, 3, u"InternetAccess", u"Variable"},
                      TextCase{4, 4, u"Unknown", u"Unknown"}));

// Sets one flag at a time, so two swapped elements would show; with all flags equal they would
// not. With only the exceeded limit set, elements 3 to 5 must read False, False, True.
TEST_F(NetworkInfo, EachFlagLandsInItsOwnElement) {
  struct Case {
    bool roaming, approaching, over;
  };
  for (const Case c : {Case{true, false, false}, Case{false, true, false}, Case{false, false, true}}) {
    Scenario s;
    s.roaming = c.roaming;
    s.approachingLimit = c.approaching;
    s.overLimit = c.over;
    ASSERT_EQ(run(s), 0);
    auto text = [](bool b) { return b ? u"True" : u"False"; };
    EXPECT_EQ(texts()[3], text(c.roaming));
    EXPECT_EQ(texts()[4], text(c.approaching));
    EXPECT_EQ(texts()[5], text(c.over));
  }
}

// Element 0 is the target of every name. The count of 7 shows that the first name is turned into a
// Java string too, rather than skipped; going straight to the last name would give 6.
TEST_F(NetworkInfo, NamesAreWrittenInOrderSoTheLastStays) {
  Scenario s;
  s.names = {L"First", L"Second"};
  EXPECT_EQ(run(s), 0);
  EXPECT_EQ(texts()[0], u"Second");
  EXPECT_EQ(fake.stringsCreated(), 7);  // both names, then five more texts
}

TEST_F(NetworkInfo, ANameEndsAtItsFirstNul) {
  Scenario s;
  // The length 10 keeps the NUL and the five characters after it. Without it the wstring itself
  // would end at Cafe and the test would prove nothing about the native.
  s.names = {std::wstring(L"Cafe\0guest", 10)};
  EXPECT_EQ(run(s), 0);
  EXPECT_EQ(texts()[0], u"Cafe");
}

// With no names there is nothing to write to element 0, but this is no error: the native goes on
// and fills the other elements.
TEST_F(NetworkInfo, AnEmptyNameListLeavesTheNameUnchanged) {
  Scenario s;
  s.names = {};
  EXPECT_EQ(run(s), 0);
  EXPECT_EQ(texts()[0], std::nullopt);
  EXPECT_EQ(texts()[1], u"InternetAccess");
}

// Here the runtime reports success and hands out a null pointer, so the native cannot rely on the
// HRESULT alone and has to test the pointer too.
TEST_F(NetworkInfo, NoFactoryOrNoProfileGives67AndLeavesTheArrayAlone) {
  Scenario noFactory;
  noFactory.nullFactory = true;
  Scenario noProfile;
  noProfile.nullProfile = true;
  for (const Scenario& s : {noFactory, noProfile}) {
    EXPECT_EQ(run(s), kBadNetName);
    EXPECT_EQ(texts(), Texts(6));
    EXPECT_EQ(runtime->calls().back(), "RoUninitialize");
  }
}

// With registered set to false, initialisation and activation go to Wine itself, so the result is
// Wine's own error code and not one chosen by the scenario.
TEST_F(NetworkInfo, WinesRuntimeKnowsNoNetworkInformationClass) {
  Scenario s;
  s.registered = false;
  EXPECT_EQ(run(s), kClassNotRegistered);
  EXPECT_EQ(texts(), Texts(6));
  EXPECT_THAT(runtime->calls(),
              ElementsAre("RoInitialize", "RoGetActivationFactory (Wine)", "RoUninitialize"));
}

// The failing call is itself the last entry of callsBefore, because the fake records a call before
// it looks up the failure. The method is both the key of the failure and the name of the test, so
// it may hold only letters, digits and underscores.
struct FailureCase {
  const char* method;
  std::vector<std::string> callsBefore;  // after RoInitialize, up to the failing call
  Texts written;
};

class Failure : public NetworkInfo, public ::testing::WithParamInterface<FailureCase> {};

// After a failing call the native may make no further runtime call except RoUninitialize, and must
// return that call's HRESULT unchanged.
TEST_P(Failure, EndsWithTheFailingCallsResult) {
  constexpr HRESULT kFailure = static_cast<HRESULT>(0x80070490UL);  // an unusual one
  Scenario s;
  s.names = {L"One", L"Two"};
  // Failures are keyed by method, not by index, so a failing GetAt already fails at index 0 and no
  // name is written.
  s.failures[GetParam().method] = kFailure;
  EXPECT_EQ(run(s), static_cast<jint>(kFailure));
  std::vector<std::string> expected{"RoInitialize"};
  expected.insert(expected.end(), GetParam().callsBefore.begin(), GetParam().callsBefore.end());
  expected.push_back("RoUninitialize");
  EXPECT_THAT(runtime->calls(), ElementsAreArray(expected));
  EXPECT_EQ(texts(), GetParam().written);
}

// The two GetAt entries match the two names that the Failure test sets; change them together.
const std::vector<std::string> kUpToNames = {"RoGetActivationFactory",
                                             "GetInternetConnectionProfile", "GetNetworkNames",
                                             "get_Size", "GetAt(0)", "GetAt(1)"};
std::vector<std::string> upToNamesAnd(std::vector<std::string> more) {
  std::vector<std::string> calls = kUpToNames;
  calls.insert(calls.end(), more.begin(), more.end());
  return calls;
}
// What is left when any call after the names fails. Names are written while they are read, but the
// other five texts only once every value has been read: if get_OverDataLimit fails, the level is
// already known, yet element 1 is still unset.
const Texts kNameOnly = {u"Two", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt};

// One row for each runtime call in the order the native makes them, so each row's list ends one
// call further on. A new runtime call in the native needs its own row and a place in the later
// lists.
INSTANTIATE_TEST_SUITE_P(
    EachCall, Failure,
    ::testing::Values(
        FailureCase{"RoGetActivationFactory", {"RoGetActivationFactory"}, Texts(6)},
        FailureCase{"GetInternetConnectionProfile",
                    {"RoGetActivationFactory", "GetInternetConnectionProfile"}, Texts(6)},
        FailureCase{"GetNetworkNames",
                    {"RoGetActivationFactory", "GetInternetConnectionProfile", "GetNetworkNames"},
                    Texts(6)},
        FailureCase{"get_Size",
                    {"RoGetActivationFactory", "GetInternetConnectionProfile", "GetNetworkNames",
                     "get_Size"},
                    Texts(6)},
        FailureCase{"GetAt",
                    {"RoGetActivationFactory", "GetInternetConnectionProfile", "GetNetworkNames",
                     "get_Size", "GetAt(0)"},
                    Texts(6)},
        FailureCase{"GetNetworkConnectivityLevel", upToNamesAnd({"GetNetworkConnectivityLevel"}),
                    kNameOnly},
        FailureCase{"GetConnectionCost",
                    upToNamesAnd({"GetNetworkConnectivityLevel", "GetConnectionCost"}), kNameOnly},
        FailureCase{"get_NetworkCostType",
                    upToNamesAnd({"GetNetworkConnectivityLevel", "GetConnectionCost",
                                  "get_NetworkCostType"}),
                    kNameOnly},
        FailureCase{"get_Roaming",
                    upToNamesAnd({"GetNetworkConnectivityLevel", "GetConnectionCost",
                                  "get_NetworkCostType", "get_Roaming"}),
                    kNameOnly},
        FailureCase{"get_ApproachingDataLimit",
                    upToNamesAnd({"GetNetworkConnectivityLevel", "GetConnectionCost",
                                  "get_NetworkCostType", "get_Roaming",
                                  "get_ApproachingDataLimit"}),
                    kNameOnly},
        FailureCase{"get_OverDataLimit",
                    upToNamesAnd({"GetNetworkConnectivityLevel", "GetConnectionCost",
                                  "get_NetworkCostType", "get_Roaming",
                                  "get_ApproachingDataLimit", "get_OverDataLimit"}),
                    kNameOnly}),
    [](const auto& info) { return std::string(info.param.method); });

// S_FALSE is a success code and has to be balanced like S_OK. After a failed initialisation the
// native still does its work and returns 0, but must not undo what it did not set up.
TEST_F(NetworkInfo, TheRuntimeIsUndoneOnlyWhenItsInitialisationSucceeded) {
  struct Case {
    HRESULT initialize;
    bool undone;
  };
  for (const Case c : {Case{S_OK, true}, Case{S_FALSE, true},
                       Case{static_cast<HRESULT>(0x80010106UL), false}}) {  // RPC_E_CHANGED_MODE
    Scenario s;
    s.initialize = c.initialize;
    EXPECT_EQ(run(s), 0) << std::hex << c.initialize;
    EXPECT_EQ(runtime->calls().back() == "RoUninitialize", c.undone) << std::hex << c.initialize;
  }
}

// Elements 0 to 2 are written and stay; the store at index 3 raises the exception. The native
// returns an error code, leaves the exception for the Java caller and still undoes the runtime.
TEST_F(NetworkInfo, AShortArrayStopsAtTheFirstMissingElementWithTheExceptionPending) {
  EXPECT_EQ(run({}, 3), static_cast<jint>(winrt::kOutOfBounds));
  EXPECT_EQ(texts(), (Texts{u"Office LAN", u"InternetAccess", u"Unrestricted"}));
  EXPECT_EQ(fake.pendingException(), "java/lang/ArrayIndexOutOfBoundsException");
  EXPECT_EQ(runtime->calls().back(), "RoUninitialize");
}

TEST_F(NetworkInfo, AStringTheVmCannotCreateEndsTheCall) {
  // Strings 1 (the name) to 6 (over the data limit) fail in turn.
  for (int k = 1; k <= 6; ++k) {
    // Built anew for each k, so an exception left pending in one round cannot reach the next. The
    // fixture's own runtime stays empty here, which leaves this fake as the only one registered.
    fakejni::FakeJni vm;
    FakeRuntime fakeRuntime{Scenario{}};
    vm.failResourceRequest(k);
    jobjectArray array = vm.newObjectArray(6);
    EXPECT_EQ(getNetworkInfo(vm.env(), array), static_cast<jint>(E_OUTOFMEMORY)) << k;
    EXPECT_EQ(vm.pendingException(), "java/lang/OutOfMemoryError") << k;
    EXPECT_THAT(vm.misuses(), IsEmpty()) << k;
    EXPECT_THAT(fakeRuntime.unbalanced(), IsEmpty()) << k;
    EXPECT_EQ(fakeRuntime.stringsHeld(), 0) << k;
    EXPECT_EQ(fakeRuntime.calls().back(), "RoUninitialize") << k;
    const Texts written = vm.texts(array);
    // String k belongs to element k - 1, so only the elements before it are set: with k = 4 the
    // roaming text fails, elements 0 to 2 hold texts and 3 to 5 do not.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(written[i].has_value(), i < k - 1) << k << " " << i;
  }
}

// Calls the native directly, since run() always supplies an array. Both call lists must be empty:
// the check comes before RoInitialize, so there is nothing to undo, and no JNI function is called
// either.
TEST_F(NetworkInfo, ANullArrayIsRefusedBeforeTheRuntimeIsTouched) {
  runtime.emplace(Scenario{});
  EXPECT_EQ(getNetworkInfo(env, nullptr), static_cast<jint>(E_POINTER));
  EXPECT_THAT(runtime->calls(), IsEmpty());
  EXPECT_THAT(fake.calls(), IsEmpty());
}

}  // namespace
}  // namespace nativeuwp::test
