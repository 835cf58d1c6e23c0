/*
 * Exercises the fake Java VM through the same JNIEnv function table that a native uses, then reads
 * back what the fake recorded. A table of small natives, each committing one misuse, runs through
 * a single parameterized body that builds a new World per case and expects exactly one matching
 * record. The separate tests after it cover permitted use, leaks, forced failures, method calls
 * and strings. Every test owns its own FakeJni, so records and pending exceptions never carry over
 * from one to the next.
 */
#include "fake_jni.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <optional>
#include <string>

namespace fakejni {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Objects shared by the misuse cases.
struct World {
  // Must stay the first member: the initializers below call into it, and members are initialized
  // in declaration order.
  FakeJni fake;
  JNIEnv* env = fake.env();
  jstring path = fake.newString("C:\\data");
  // The length of 8 is part of the table: one case writes at index 8, just past the end, and
  // expects "8 bytes" in the record.
  jbyteArray bytes = fake.newByteArray(8, 0x11);
  jbyteArray other = fake.newByteArray(4);
  // A single element, so a region of length 1 is valid at start 0 and out of bounds at start 1;
  // the cases use both.
  jlongArray longs = fake.newLongArray({7});
  jintArray ints = fake.newIntArray({1});
};

// The name becomes part of the test's name, so it must be unique in the table and hold only
// characters that googletest accepts there.
struct MisuseCase {
  const char* name;
  std::function<void(World&)> native;
  const char* caught;  // a part of the recorded misuse
};

// Names the case in test listings (instead of the bytes of the structure).
void PrintTo(const MisuseCase& c, std::ostream* out) { *out << c.name; }

class Misuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(Misuse, IsRecorded) {
  World w;
  GetParam().native(w);
  // One matcher in ElementsAre demands exactly one record, so a case fails if its setup or cleanup
  // adds a second misuse, even when the expected text is present.
  EXPECT_THAT(w.fake.misuses(), ElementsAre(HasSubstr(GetParam().caught)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Misuse,
    ::testing::Values(
        MisuseCase{"CallWhilePinned",
                   [](World& w) {
                     void* p = w.env->GetPrimitiveArrayCritical(w.bytes, nullptr);
                     // Asks about a different array than the pinned one: the rule concerns the
                     // call itself, not which array it touches.
                     w.env->GetArrayLength(w.other);
                     w.env->ReleasePrimitiveArrayCritical(w.bytes, p, 0);
                   },
                   "GetArrayLength while an array is critically pinned"},
        MisuseCase{"ReleaseCharsWhilePinned",
                   [](World& w) {
                     // Acquired before the pin, since asking for the characters inside it would be
                     // a misuse of its own and give a second record.
                     const jchar* c = w.env->GetStringChars(w.path, nullptr);
                     void* p = w.env->GetPrimitiveArrayCritical(w.bytes, nullptr);
                     w.env->ReleaseStringChars(w.path, c);
                     w.env->ReleasePrimitiveArrayCritical(w.bytes, p, 0);
                   },
                   "ReleaseStringChars while an array is critically pinned"},
        MisuseCase{"CallWithExceptionPending",
                   [](World& w) {
                     jlong v = 0;
                     w.env->GetLongArrayRegion(w.longs, 1, 1, &v);  // out of bounds
                     // The arguments are valid here, so the only thing left to record is the
                     // exception that the failed read above left pending.
                     w.env->SetLongArrayRegion(w.longs, 0, 1, &v);
                   },
                   "SetLongArrayRegion while java/lang/ArrayIndexOutOfBoundsException is pending"},
        MisuseCase{"PinAfterFailedMethodLookup",
                   [](World& w) {
                     jclass c = w.fake.newClass("Callback");
                     // The class has no methods, so the lookup leaves NoSuchMethodError pending.
                     // The failed lookup is not itself a misuse; carrying on without checking is.
                     w.env->GetMethodID(c, "absent", "()I");
                     w.env->GetPrimitiveArrayCritical(w.bytes, nullptr);
                   },
                   "GetPrimitiveArrayCritical while java/lang/NoSuchMethodError is pending"},
        MisuseCase{"ReleaseTwice",
                   [](World& w) {
                     const jchar* c = w.env->GetStringChars(w.path, nullptr);
                     w.env->ReleaseStringChars(w.path, c);
                     w.env->ReleaseStringChars(w.path, c);
                   },
                   "ReleaseStringChars of characters that this string did not give"},
        MisuseCase{"ReleaseUtfAsWide",
                   [](World& w) {
                     const char* c = w.env->GetStringUTFChars(w.path, nullptr);
                     // The refused release must leave the characters held as UTF-8, so that the
                     // proper release on the next line adds no record.
                     w.env->ReleaseStringChars(w.path, reinterpret_cast<const jchar*>(c));
                     w.env->ReleaseStringUTFChars(w.path, c);
                   },
                   "ReleaseStringChars of characters that this string did not give"},
        MisuseCase{"ReleasePinOfAnotherArray",
                   [](World& w) {
                     void* p = w.env->GetPrimitiveArrayCritical(w.bytes, nullptr);
                     // The pin belongs to the other array. The mismatch must not end it, or the
                     // correct release that follows would be recorded too.
                     w.env->ReleasePrimitiveArrayCritical(w.other, p, 0);
                     w.env->ReleasePrimitiveArrayCritical(w.bytes, p, 0);
                   },
                   "ReleasePrimitiveArrayCritical of an area that this array did not pin"},
        MisuseCase{"BadReleaseMode",
                   [](World& w) {
                     void* p = w.env->GetPrimitiveArrayCritical(w.bytes, nullptr);
                     // JNI defines 0, JNI_COMMIT (1) and JNI_ABORT (2) as release modes, so 7 is
                     // none of them.
                     w.env->ReleasePrimitiveArrayCritical(w.bytes, p, 7);
                   },
                   "ReleasePrimitiveArrayCritical with mode 7"},
        MisuseCase{"WritePastPinnedArea",
                   [](World& w) {
                     auto* p = static_cast<std::uint8_t*>(
                         w.env->GetPrimitiveArrayCritical(w.bytes, nullptr));
                     // Lands in the guard bytes behind the copy, so the write stays inside the
                     // block that the fake owns.
                     p[8] = 0;  // one byte past the 8-byte array
                     // JNI_ABORT discards the contents, yet the guard bytes are still checked.
                     w.env->ReleasePrimitiveArrayCritical(w.bytes, p, JNI_ABORT);
                   },
                   "write outside the pinned area of an array of 8 bytes"},
        MisuseCase{"WriteBeforePinnedArea",
                   [](World& w) {
                     auto* p = static_cast<std::uint8_t*>(
                         w.env->GetPrimitiveArrayCritical(w.bytes, nullptr));
                     // Hits the guard in front of the copy, the side that the previous case leaves
                     // untouched.
                     p[-1] = 0;
                     w.env->ReleasePrimitiveArrayCritical(w.bytes, p, 0);
                   },
                   "write outside the pinned area"},
        MisuseCase{"DeleteGlobalRefTwice",
                   [](World& w) {
                     jobject ref = w.env->NewGlobalRef(w.path);
                     w.env->DeleteGlobalRef(ref);
                     w.env->DeleteGlobalRef(ref);
                   },
                   "DeleteGlobalRef of a reference already deleted"},
        MisuseCase{"DeleteGlobalRefOfALocal",
                   [](World& w) { w.env->DeleteGlobalRef(w.path); },
                   "DeleteGlobalRef of a reference of another kind"},
        MisuseCase{"UseOfDeletedGlobalRef",
                   [](World& w) {
                     jobject ref = w.env->NewGlobalRef(w.path);
                     w.env->DeleteGlobalRef(ref);
                     // The handle is what was deleted; the string it referred to still belongs to
                     // the fake.
                     w.env->GetStringLength(static_cast<jstring>(ref));
                   },
                   "GetStringLength given a deleted reference"},
        MisuseCase{"RegionOfWrongType",
                   [](World& w) {
                     jint v = 0;
                     // The cast only gets the wrong type past the compiler. Start 0 and length 1
                     // fit the one-element array, so the type is the only mistake.
                     w.env->GetIntArrayRegion(reinterpret_cast<jintArray>(w.longs), 0, 1, &v);
                   },
                   "GetIntArrayRegion on an array of another type"},
        MisuseCase{"EnvOfAnotherThread",
                   [](World& w) {
                     JNIEnv* opener = w.fake.env(0);
                     // No real thread is started: this only changes which thread the fake takes as
                     // current, while opener still belongs to thread 0.
                     w.fake.setCurrentThread(1);
                     opener->GetArrayLength(w.bytes);
                   },
                   "GetArrayLength through the JNIEnv of thread 0 on thread 1"},
        MisuseCase{"StoreIntoAPrimitiveArray",
                   [](World& w) {
                     w.env->SetObjectArrayElement(reinterpret_cast<jobjectArray>(w.bytes), 0,
                                                  w.path);
                   },
                   "SetObjectArrayElement on an array that is not an object array"},
        MisuseCase{"NewStringWithNegativeLength",
                   [](World& w) { w.env->NewString(reinterpret_cast<const jchar*>(u"x"), -1); },
                   "NewString given -1 characters"},
        MisuseCase{"NewStringUtfOfMalformedBytes",
                   [](World& w) { w.env->NewStringUTF("\xC3"); },
                   "NewStringUTF given null or malformed modified UTF-8"},
        MisuseCase{"DeleteLocalRefOfAStringTwice",
                   [](World& w) {
                     jstring s = w.env->NewStringUTF("x");
                     // Deleting a local reference early is allowed; only the repeat on the next
                     // line is recorded.
                     w.env->DeleteLocalRef(s);
                     w.env->DeleteLocalRef(s);
                   },
                   "DeleteLocalRef of a reference already deleted"},
        MisuseCase{"NewStringWithAnExceptionPending",
                   [](World& w) {
                     // Sets the exception directly on the fake, as a Java method body would,
                     // without going through a JNI function.
                     w.fake.throwException("java/lang/ArrayIndexOutOfBoundsException");
                     w.env->NewStringUTF("x");
                   },
                   "NewStringUTF while java/lang/ArrayIndexOutOfBoundsException is pending"},
        MisuseCase{"FunctionTheFakeDoesNotOffer",
                   [](World& w) { w.env->FindClass("java/lang/String"); },
                   "unexpected JNI call: FindClass"}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

TEST(FakeJni, PinnedArraysAreCopiesThatOnlyCopyBackWhenAsked) {
  FakeJni fake;
  JNIEnv* env = fake.env();
  jbyteArray array = fake.newByteArray(4, 0);
  for (jint mode : {JNI_ABORT, 0}) {
    auto* p = static_cast<std::uint8_t*>(env->GetPrimitiveArrayCritical(array, nullptr));
    // Each round fills the copy with its own value, 0xCD for JNI_ABORT and 0xAB for mode 0, so the
    // final contents tell which round they came from.
    std::memset(p, mode == 0 ? 0xAB : 0xCD, 4);
    env->ReleasePrimitiveArrayCritical(array, p, mode);
  }
  EXPECT_EQ(fake.bytes(array), std::vector<std::uint8_t>(4, 0xAB));
  // An assertion rather than an expectation, because the next two lines index into the vector.
  ASSERT_EQ(fake.criticalReleases().size(), 2u);
  EXPECT_EQ(fake.criticalReleases()[0].mode, JNI_ABORT);
  EXPECT_EQ(fake.criticalReleases()[1].mode, 0);
  EXPECT_THAT(fake.misuses(), IsEmpty());
  EXPECT_THAT(fake.leaks(), IsEmpty());
}

TEST(FakeJni, StringCharactersAreNotTerminated) {
  FakeJni fake;
  JNIEnv* env = fake.env();
  jstring s = fake.newString("abc");
  const jchar* chars = env->GetStringChars(s, nullptr);
  // A native that relies on a terminator reads a longer, wrong string.
  EXPECT_NE(std::wcslen(reinterpret_cast<const wchar_t*>(chars)), 3u);
  // The explicit length of 3 keeps the read to the string's own characters, as a correct native
  // must do.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(chars), 3), u"abc");
  env->ReleaseStringChars(s, chars);
  EXPECT_THAT(fake.leaks(), IsEmpty());
}

TEST(FakeJni, Utf8CharactersAreModifiedUtf8) {
  FakeJni fake;
  JNIEnv* env = fake.env();
  jstring s = fake.newString(std::u16string(u"a\u00e9\u20ac"));
  const char* utf = env->GetStringUTFChars(s, nullptr);
  // U+00E9 takes two bytes (C3 A9) and U+20AC three (E2 82 AC), six with the "a". The comparison
  // stops at a NUL, so unlike the wide characters these must be terminated.
  EXPECT_STREQ(utf, "a\xC3\xA9\xE2\x82\xAC");
  env->ReleaseStringUTFChars(s, utf);
  EXPECT_THAT(fake.misuses(), IsEmpty());
}

TEST(FakeJni, UnreleasedResourcesAreLeaks) {
  FakeJni fake;
  JNIEnv* env = fake.env();
  jstring s = fake.newString("x");
  env->GetStringChars(s, nullptr);
  env->GetStringUTFChars(s, nullptr);
  env->NewGlobalRef(s);
  env->NewDirectByteBuffer(nullptr, 0);
  // Four acquisitions give four entries, in no promised order. The string made by newString is not
  // among them, since the fake owns it.
  EXPECT_THAT(fake.leaks(), ::testing::UnorderedElementsAre(
                                "characters of a string", "UTF-8 characters of a string",
                                "global reference", "direct buffer reference"));
}

TEST(FakeJni, FailsTheChosenResourceRequestWithOutOfMemoryPending) {
  FakeJni fake;
  JNIEnv* env = fake.env();
  jstring s = fake.newString("x");
  // Requests count from 1: GetStringChars below is the first and GetStringUTFChars the second.
  // Creating the string through the fake does not count.
  fake.failResourceRequest(2);
  const jchar* first = env->GetStringChars(s, nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(env->GetStringUTFChars(s, nullptr), nullptr);
  EXPECT_EQ(fake.pendingException(), "java/lang/OutOfMemoryError");
  env->ReleaseStringChars(s, first);  // allowed with the exception pending
  // The failed request is counted as well. It handed out nothing, so releasing the first
  // characters is enough to leave no leaks.
  EXPECT_EQ(fake.resourceRequests(), 2);
  EXPECT_THAT(fake.misuses(), IsEmpty());
  EXPECT_THAT(fake.leaks(), IsEmpty());
}

TEST(FakeJni, EveryJniCallChangesTheLastError) {
  FakeJni fake;
  jbyteArray array = fake.newByteArray(1);
  // Starts from a different known code, so the value read afterwards can only have come from the
  // JNI call.
  SetLastError(ERROR_FILE_NOT_FOUND);
  fake.env()->GetArrayLength(array);
  EXPECT_EQ(GetLastError(), FakeJni::kLastErrorAfterJniCall);
}

TEST(FakeJni, CallsJavaMethodsWithTheirArguments) {
  FakeJni fake;
  JNIEnv* env = fake.env();
  jclass clazz = fake.newClass("Callback");
  jobject seen = nullptr;
  // The body captures seen by reference, so that variable must outlive every call of the method.
  fake.addIntMethod(clazz, "accept", "(Ljava/nio/ByteBuffer;J)I",
                    [&](jobject, const std::vector<jvalue>& args) {
                      seen = args.at(0).l;
                      return static_cast<jint>(args.at(1).j);
                    });
  jobject callback = fake.newObject(clazz);
  // Name and signature must match the registered ones exactly; otherwise the result is null with
  // NoSuchMethodError pending.
  jmethodID method = env->GetMethodID(clazz, "accept", "(Ljava/nio/ByteBuffer;J)I");
  ASSERT_NE(method, nullptr);
  std::uint8_t data[3] = {1, 2, 3};
  jobject buffer = env->NewDirectByteBuffer(data, 3);
  // The arguments are variadic and get no conversion to the signature's types, so the J parameter
  // needs a real jlong; a plain 42 would be passed as an int.
  EXPECT_EQ(env->CallIntMethod(callback, method, buffer, jlong{42}), 42);
  EXPECT_EQ(seen, buffer);
  EXPECT_EQ(fake.directBufferBytes(buffer).size(), 3u);
  // Needed for the empty leak list below: a direct buffer reference counts as held until deleted,
  // unlike a string that a native creates.
  env->DeleteLocalRef(buffer);
  EXPECT_THAT(fake.misuses(), IsEmpty());
  EXPECT_THAT(fake.leaks(), IsEmpty());
}

TEST(FakeJni, CreatesStringsAndStoresThemInObjectArrays) {
  FakeJni fake;
  JNIEnv* env = fake.env();
  jobjectArray array = fake.newObjectArray(3);
  const jchar wide[] = {u'N', 0x00E9, u't'};
  // Slot 1 is never stored to, so it keeps its initial null and reads back as nullopt.
  env->SetObjectArrayElement(array, 0, env->NewString(wide, 3));
  // Modified UTF-8: two-byte and three-byte forms, NUL as C0 80.
  env->SetObjectArrayElement(array, 2, env->NewStringUTF("a\xC3\xA9\xE2\x82\xAC\xC0\x80"));
  // The eight bytes decode to four characters, the last being NUL. The expected text passes the
  // length 4 explicitly because a bare literal would end at that NUL.
  EXPECT_EQ(fake.texts(array),
            (std::vector<std::optional<std::u16string>>{u"N\u00e9t", std::nullopt,
                                                        std::u16string(u"a\u00e9\u20ac\0", 4)}));
  EXPECT_EQ(fake.stringsCreated(), 2);
  EXPECT_THAT(fake.misuses(), IsEmpty());
  EXPECT_THAT(fake.leaks(), IsEmpty());  // local references: the VM frees them on return
}

TEST(FakeJni, StoringOutsideAnObjectArrayLeavesTheBoundsExceptionPending) {
  FakeJni fake;
  JNIEnv* env = fake.env();
  jobjectArray array = fake.newObjectArray(2);
  jstring text = env->NewStringUTF("x");
  // Index 2 is the first one past an array of length 2.
  env->SetObjectArrayElement(array, 2, text);
  EXPECT_EQ(fake.pendingException(), "java/lang/ArrayIndexOutOfBoundsException");
  EXPECT_EQ(env->ExceptionCheck(), JNI_TRUE);
  // Checking for and deleting are both permitted with the exception pending, so the misuse list
  // stays empty.
  env->DeleteLocalRef(text);
  // Two nullopt entries: the rejected store changed no element.
  EXPECT_EQ(fake.texts(array), (std::vector<std::optional<std::u16string>>(2)));
  EXPECT_THAT(fake.misuses(), IsEmpty());
}

TEST(FakeJni, NewStringsAreResourceRequestsThatCanFail) {
  FakeJni fake;
  JNIEnv* env = fake.env();
  fake.failResourceRequest(2);
  EXPECT_NE(env->NewStringUTF("first"), nullptr);
  // The second request, chosen to fail. The OutOfMemoryError and the count of 2 show that the null
  // result comes from that failure, not from the null pointer with length 0.
  EXPECT_EQ(env->NewString(nullptr, 0), nullptr);
  EXPECT_EQ(fake.pendingException(), "java/lang/OutOfMemoryError");
  EXPECT_EQ(fake.resourceRequests(), 2);
}

}  // namespace
}  // namespace fakejni
