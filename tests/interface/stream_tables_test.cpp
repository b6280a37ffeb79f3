// Stream tables: bucket sizes, handler replacement and removal, and the order
// in which a stream call finds its handler.
#include <gtest/gtest.h>

#include <string>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "simplify/simplify.h"

namespace {

std::string Seen;

DAG Named(void *data, DAG arguments) {
  Seen = std::string(static_cast<const char *>(data)) + ":" + std::to_string(DagLength(arguments) - 1);
  return EmptyExpseq;
}
DAG Other(void *data, DAG arguments) {
  Seen = "other";
  return EmptyExpseq;
}
DAG Fallback(void *data, DAG arguments) {
  Seen = "default";
  return EmptyExpseq;
}
DAG Generic(void *data, const char *stream, DAG arguments) {
  Seen = std::string("generic ") + stream;
  return EmptyExpseq;
}
DAG GenericName(void *data, const char *stream, DAG arguments) {
  Seen = std::string("gn ") + stream;
  return EmptyExpseq;
}
DAG PrintHandler(void *data, DAG arguments) {
  Seen = "print";
  if (!IsType(arguments, EXPSEQ)) Seen += " bare";
  return EmptyExpseq;
}

DAG Call(const char *name, std::initializer_list<DAG> args) {
  DAG s = newl2(Word(args.size()) + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG a : args) DagOp(s, i++) = a;
  return newFUNCTION(naminstall(name), s);
}

TEST(StreamTables, BucketCountsFollowTheSizeRule) {
  for (auto [size, expected] : {std::pair<int, int64_t>{0, 16}, {16, 16}, {17, 32}, {30, 32}, {1000, 1024}}) {
    StreamTable *t = NewStreamTable(size);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->names->bucketCount, expected) << size;
    DeleteStreamTable(t);
  }
}

TEST(StreamTables, NamesAreCaseSensitiveAndReplaced) {
  StreamTable *t = NewStreamTable(0);
  AddStreamHandler(t, "PRINT", Named);
  EXPECT_EQ(LookUpStreamHandler(t, "print"), nullptr);
  AddStreamHandler(t, "PRINT", Other);
  EXPECT_EQ(LookUpStreamHandler(t, "PRINT"), Other);
  EXPECT_EQ(ReplaceStreamHandler(t, "PRINT", nullptr), 1);
  EXPECT_EQ(ReplaceStreamHandler(t, "PRINT", nullptr), 0);
  EXPECT_EQ(LookUpStreamHandler(t, "PRINT"), nullptr);
  DeleteStreamTable(t);
}

TEST(StreamTables, DispatchOrderOfAvailability) {
  StreamTable *t = NewStreamTable(0);
  char data[] = "d";
  DAG call = Call("INTERFACE_FOO", {ImmediateInt(1), ImmediateInt(2)});
  AddStreamHandler(t, "PRINT", PrintHandler);
  StreamDAG(t, call, data);
  EXPECT_EQ(Seen, "print");
  SetGenericStreamHandler(t, Generic);
  StreamDAG(t, call, data);
  EXPECT_EQ(Seen, "generic FOO");
  SetDefaultStreamHandler(t, Fallback);
  StreamDAG(t, call, data);
  EXPECT_EQ(Seen, "default");
  AddGNStreamHandler(t, "FOO", GenericName);
  StreamDAG(t, call, data);
  EXPECT_EQ(Seen, "gn FOO");
  AddStreamHandler(t, "FOO", Named);
  StreamDAG(t, call, data);
  EXPECT_EQ(Seen, "d:2");
  DeleteStreamTable(t);
}

TEST(StreamTables, WrappedCallsAreDispatchedOnce) {
  StreamTable *t = NewStreamTable(0);
  char data[] = "w";
  AddStreamHandler(t, "PRINT", PrintHandler);
  AddStreamHandler(t, "WARN", Named);
  DAG warn = Call("INTERFACE_WARN", {naminstall("a"), naminstall("b")});
  StreamDAG(t, Call("INTERFACE_RESULT", {Call("INTERFACE_PRINT", {warn})}), data);
  EXPECT_EQ(Seen, "w:2");
  // A value that is no stream call goes to PRINT as it stands.
  StreamDAG(t, naminstall("x"), data);
  EXPECT_EQ(Seen, "print bare");
  DeleteStreamTable(t);
}

TEST(StreamTables, AnEmptyTableRefusesEveryCall) {
  StreamTable *t = NewStreamTable(0);
  int code = RunTrapped([&] { StreamDAG(t, Call("INTERFACE_FOO", {}), nullptr); });
  EXPECT_EQ(code, kJumpError);
  EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), "no PRINT stream handler installed");
  DeleteStreamTable(t);
}

TEST(KeyedHashTables, IntegerKeysHashToNonNegativeBuckets) {
  EXPECT_EQ(KeyModuloHash(reinterpret_cast<const void *>(intptr_t(-1)), 16), 15);
  EXPECT_EQ(KeyModuloHash(reinterpret_cast<const void *>(intptr_t(33)), 16), 1);
  KeyedHashTable *t = NewKeyedHashTable(KeyModuloHash, KeysIdentical, 8, "test");
  int a = 0, b = 0;
  InsertKeyedHashTable(t, &a, &b);
  void *out = nullptr;
  EXPECT_EQ(LookupKeyedHashTable(t, &a, &out), 1);
  EXPECT_EQ(out, &b);
  EXPECT_EQ(RemoveKeyedHashTable(t, &a), 1);
  EXPECT_EQ(LookupKeyedHashTable(t, &a, nullptr), 0);
  DeleteKeyedHashTable(t);
}

}  // namespace
