// The constructor options read into a settings record, one case per option
// form: what changes in the record, or the message a malformed value raises.
#include <gtest/gtest.h>

#include "rtable_model_support.h"

namespace {

using namespace rtable_test;

class RtableOptions : public builtin_test::BuiltinTest {};

struct OptionCase {
  const char *option;  // parsed; a bare name or string stands for name = true
  int recognised;      // what ParseRtableOptions answers (when nothing is raised)
  const char *fields;  // the fields that differ from the defaults afterwards
  const char *raised;  // "" when the option is accepted
};

// Every case starts from the defaults, with software floats.
const OptionCase kOptionCases[] = {
    // not options: the record is left alone
    {"foo", 0, "", ""},
    {"foo = 1", 0, "", ""},
    {"Datatype = float[8]", 0, "", ""},
    {"3", 0, "", ""},
    {"[datatype = float[8]]", 0, "", ""},
    {"3 = x", 0, "", "Array option must be a name or string"},
    // the flags: a bare name is name = true
    {"readonly", 1, "readonly=1", ""},
    {"\"readonly\"", 1, "readonly=1", ""},
    {"readonly = false", 1, "", ""},
    {"readonly = 1", 0, "", "rhs of readonly must be true or false"},
    {"transpose", 1, "transpose=1", ""},
    {"\"transpose\" = true", 1, "transpose=1", ""},
    {"transpose = FAIL", 0, "", "rhs of transpose must be true or false"},
    {"order = C_order", 1, "order=1", ""},
    {"order = \"C_order\"", 1, "order=1", ""},
    {"order = Fortran_order", 1, "", ""},
    {"order", 0, "", "C_order or Fortran_order expected for order option"},
    {"order = c_order", 0, "", "C_order or Fortran_order expected for order option"},
    {"fill = x + 1", 1, "fill=x+1", ""},
    {"fill", 1, "fill=true", ""},
    // attributes: one element is kept as itself, more as their sequence
    {"attributes = [a]", 1, "attributes=a", ""},
    {"attributes = [a, b]", 1, "attributes=a, b", ""},
    {"attributes = []", 1, "", ""},
    {"attributes = a", 0, "", "list expected for right side of attributes option"},
    {"attributes", 0, "", "list expected for right side of attributes option"},
    // storage
    {"storage = rectangular", 1, "", ""},
    {"storage = \"diagonal\"", 1, "storage=2", ""},
    {"storage = empty", 1, "storage=1", ""},
    {"storage = scalar", 1, "storage=11", ""},
    {"storage = rectangular[2]", 0, "", "invalid index to rectangular[2] storage"},
    {"storage = diagonal[]", 0, "", "invalid index to diagonal[] storage"},
    {"storage = band[2, 1]", 1, "storage=3 p1=2 p2=1", ""},
    {"storage = band[-3, 0]", 1, "storage=3 p1=-3 p2=0", ""},
    {"storage = band", 0, "", "band expects two integer parameters"},
    {"storage = band[1]", 0, "", "band expects two integer parameters"},
    {"storage = band[1, 2, 3]", 0, "", "band expects two integer parameters"},
    {"storage = band[1, x]", 0, "", "band expects two integer parameters"},
    {"storage = band[1/2, 1]", 0, "", "band expects two integer parameters"},
    {"storage = Hessenberg[upper]", 1, "storage=7", ""},
    {"storage = Hessenberg[\"lower\"]", 1, "storage=10", ""},
    {"storage = Hessenberg", 0, "", "upper or lower expected for Hessenberg[] storage"},
    {"storage = Hessenberg[upper, lower]", 0, "", "upper or lower expected for Hessenberg[] storage"},
    {"storage = Hessenberg[1]", 0, "", "upper or lower expected for Hessenberg[] storage"},
    {"storage = Hessenberg[left]", 0, "", "unrecognized argument left to Hessenberg[]"},
    {"storage = triangular[upper]", 1, "storage=5", ""},
    {"storage = triangular[lower]", 1, "storage=8", ""},
    {"storage = triangular[upper, strict]", 1, "storage=6", ""},
    {"storage = triangular[strict, upper]", 1, "storage=6", ""},
    {"storage = triangular[lower, strict]", 1, "storage=9", ""},
    {"storage = triangular[strict, lower]", 1, "storage=9", ""},
    {"storage = triangular[\"strict\", \"lower\"]", 1, "storage=9", ""},
    {"storage = triangular", 0, "", "triangular[] storage expects parameters"},
    {"storage = triangular[]", 0, "", "too few parameters to triangular[] storage"},
    {"storage = triangular[upper, strict, x]", 0, "", "too many parameters to triangular[] storage"},
    {"storage = triangular[upper, 1]", 0, "", "triangular[] storage expects name parameters"},
    {"storage = triangular[1]", 0, "", "triangular[] storage expects name parameters"},
    {"storage = triangular[left]", 0, "", "unrecognized argument left to triangular[]"},
    {"storage = triangular[strict]", 0, "", "unrecognized argument strict to triangular[]"},
    {"storage = triangular[upper, lower]", 0, "", "invalid arguments upper,lower to triangular[]"},
    {"storage = triangular[strict, left]", 0, "", "invalid arguments left to triangular[]"},
    {"storage = triangular[left, strict]", 0, "", "invalid arguments left to triangular[]"},
    {"storage = triangular[strict, strict]", 0, "", "invalid arguments strict to triangular[]"},
    {"storage = sparse", 1, "storage=0 p2=0", ""},
    {"storage = sparse[upper]", 1, "storage=0 p2=1", ""},
    {"storage = sparse[upper, 10]", 1, "storage=0 p1=10 p2=1", ""},
    {"storage = sparse[lower, upper]", 1, "storage=0 p2=2", ""},
    {"storage = sparse[3, 7]", 1, "storage=0 p1=3 p2=0", ""},
    {"storage = sparse[0]", 1, "storage=0 p1=0 p2=0", ""},
    {"storage = sparse[]", 1, "storage=0 p2=0", ""},
    {"storage = sparse[-1]", 0, "", "unrecognized sparse storage qualifier, -1"},
    {"storage = sparse[upper, left]", 0, "", "unrecognized sparse storage qualifier, left"},
    {"storage = foo", 0, "", "unrecognized storage format, storage = foo"},
    {"storage = foo[1]", 0, "", "unrecognized storage format, storage = foo[1]"},
    {"storage = 3", 0, "", "unrecognized storage format, storage = 3"},
    {"storage", 0, "", "unrecognized storage format, storage"},
    // subtype
    {"subtype = Matrix", 1, "subtype=1", ""},
    {"subtype = \"Matrix\"", 1, "subtype=1", ""},
    {"subtype = Array", 1, "", ""},
    {"subtype = Vector[row]", 1, "subtype=3", ""},
    {"subtype = Vector[column]", 1, "subtype=2", ""},
    {"subtype = Vector[\"row\"]", 1, "subtype=3", ""},
    {"subtype = Vector", 0, "", "Array, Matrix, or Vector[row|column] expected for subtype option"},
    {"subtype = matrix", 0, "", "Array, Matrix, or Vector[row|column] expected for subtype option"},
    {"subtype", 0, "", "Array, Matrix, or Vector[row|column] expected for subtype option"},
    {"subtype = Vector[diagonal]", 0, "", "row or column expected for Vector index"},
    {"subtype = Vector[row, column]", 0, "", "row or column expected for Vector index"},
    {"subtype = Vector[1]", 0, "", "row or column expected for Vector index"},
    {"subtype = Vector[]", 0, "", "row or column expected for Vector index"},
    {"subtype = Matrix[row]", 0, "", "bad subtype option: subtype = Matrix[row]"},
    {"subtype = 3", 0, "", "bad linalg status, subtype = 3"},
    {"subtype = f(x)", 0, "", "bad linalg status, subtype = f(x)"},
    // datatype: hardware codes leave the expression as it was
    {"datatype = hfloat", 1, "code=6", ""},
    {"datatype = complex(hfloat)", 1, "code=7", ""},
    {"datatype = double", 1, "code=6", ""},
    {"datatype = float[8]", 1, "code=6", ""},
    {"datatype = float[4]", 1, "code=8", ""},
    {"datatype = float[8, 3]", 1, "code=6", ""},
    {"datatype = complex[8]", 1, "code=7", ""},
    {"datatype = integer[1]", 1, "code=2", ""},
    {"datatype = integer[2]", 1, "code=3", ""},
    {"datatype = integer[4]", 1, "code=4", ""},
    {"datatype = integer[8]", 1, "code=5", ""},
    {"datatype = boolean[1]", 1, "code=2", ""},
    {"datatype = truefalse[4]", 1, "code=4", ""},
    {"datatype = truefalseFAIL[8]", 1, "code=5", ""},
    {"datatype = integer[3]", 0, "", "n should be 1, 2, 4, or 8 for integer[n]"},
    {"datatype = integer[0]", 0, "", "n should be 1, 2, 4, or 8 for integer[n]"},
    {"datatype = integer[2^64 + 1]", 0, "", "n should be 1, 2, 4, or 8 for integer[n]"},
    {"datatype = boolean[16]", 0, "", "n should be 1, 2, 4, or 8 for integer[n]"},
    {"datatype = integer[x]", 0, "", "n should be an integer for integer[n]"},
    {"datatype = integer[]", 0, "", "n should be an integer for integer[n]"},
    {"datatype = truefalse[1.0]", 0, "", "n should be an integer for integer[n]"},
    {"datatype = complex[4]", 0, "", "n should be 8 for complex[n]"},
    {"datatype = complex[x]", 0, "", "n should be an integer for complex[n]"},
    {"datatype = float[2]", 0, "", "n should be 4 or 8 for float[n]"},
    {"datatype = float[x]", 0, "", "n should be an integer for float[n]"},
    {"datatype = float[]", 0, "", "n should be an integer for float[n]"},
    {"datatype = f(x)[1]", 0, "", "unrecognized datatype option, f(x)[1]"},
    // the rest are type expressions of code 0, with the float spellings turned to software floats
    {"datatype = foo[3]", 1, "expr=foo[3]", ""},
    {"datatype = string", 1, "expr=string", ""},
    {"datatype = anything", 1, "", ""},
    {"datatype = float", 1, "expr=sfloat", ""},
    {"datatype = sfloat", 1, "expr=sfloat", ""},
    {"datatype = complex(float)", 1, "code=1 expr=complex(sfloat)", ""},
    {"datatype = complex(sfloat)", 1, "code=1 expr=complex(sfloat)", ""},
    {"datatype = complex(float[8])", 1, "expr=complex(float[8])", ""},
    {"datatype = complex(double)", 1, "expr=complex(double)", ""},
    {"datatype = complex(float, 1)", 1, "expr=complex(float,1)", ""},
    {"datatype", 1, "expr=true", ""},
};

void RunOptionCase(const OptionCase &c, RtableSettings *s) {
  int answer = -1;
  DAG option = Parse(c.option);
  std::string raised = Raised([&] { answer = ParseRtableOptions(option, s); });
  EXPECT_EQ(raised, c.raised) << c.option;
  if (raised.empty()) EXPECT_EQ(answer, c.recognised) << c.option;
  if (raised.empty()) EXPECT_EQ(ChangedFields(*s), c.fields) << c.option;
}

TEST_F(RtableOptions, EachOptionFormChangesItsFieldsOrRaises) {
  HardwareFloatsScope software("false");
  for (const OptionCase &c : kOptionCases) {
    RtableSettings s = DefaultSettings();
    RunOptionCase(c, &s);
  }
}

// With hardware floats in effect float means float[8] and the complex forms
// of float and double mean complex[8]; without, only the explicit sizes and
// hfloat and double are hardware.
TEST_F(RtableOptions, FloatSpellingsFollowHardwareFloats) {
  const struct {
    const char *setting, *option, *fields;
  } cases[] = {
      {"true", "datatype = float", "code=6"},
      {"true", "datatype = complex(float)", "code=7"},
      {"true", "datatype = complex(float[8])", "code=7"},
      {"true", "datatype = complex(double)", "code=7"},
      {"true", "datatype = complex(float[4])", "expr=complex(float[4])"},
      {"true", "datatype = complex(sfloat)", "code=1 expr=complex(sfloat)"},
      {"false", "datatype = float", "expr=sfloat"},
      {"false", "datatype = complex(float)", "code=1 expr=complex(sfloat)"},
      {"false", "datatype = complex(hfloat)", "code=7"},
      {"false", "datatype = double", "code=6"},
      {"deduced", "datatype = float", "code=6"},
  };
  for (const auto &c : cases) {
    HardwareFloatsScope scope(c.setting);
    RtableSettings s = DefaultSettings();
    RunOptionCase({c.option, 1, c.fields, ""}, &s);
  }
}

TEST_F(RtableOptions, ComplexSfloatOfFloatIsTheSharedSimplifiedExpression) {
  HardwareFloatsScope software("false");
  RtableSettings a = DefaultSettings(), b = DefaultSettings();
  ParseRtableOptions(Parse("datatype = complex(float)"), &a);
  ParseRtableOptions(Parse("datatype = complex(float)"), &b);
  EXPECT_TRUE(IsSimplified(a.datatypeExpr));
  EXPECT_EQ(a.datatypeExpr, b.datatypeExpr);
}

// The message of a left side that is no name shows the record's subtype.
TEST_F(RtableOptions, NonNameLeftSideNamesTheSubtype) {
  const struct {
    int subtype;
    const char *raised;
  } cases[] = {
      {RTABLE_ARRAY, "Array option must be a name or string"},
      {RTABLE_MATRIX, "Matrix option must be a name or string"},
      {RTABLE_COLUMN, "Vector[column] option must be a name or string"},
      {RTABLE_ROW, "Vector[row] option must be a name or string"},
  };
  for (const auto &c : cases) {
    RtableSettings s = DefaultSettings();
    s.subtype = c.subtype;
    EXPECT_EQ(Raised([&] { ParseRtableOptions(Parse("3 = x"), &s); }), c.raised);
    EXPECT_EQ(Raised([&] { ParseRtableOptions(Parse("f(x) = readonly"), &s); }), c.raised);
  }
}

// A repeated option overwrites what the earlier one set; fields an option
// does not set keep their values.
TEST_F(RtableOptions, LaterOptionsOverwriteAndOthersKeep) {
  HardwareFloatsScope software("false");
  RtableSettings s = DefaultSettings();
  for (const char *o : {"storage = band[2, 1]", "datatype = float[8]", "readonly", "storage = triangular[upper]",
                        "datatype = integer[2]", "readonly = false", "storage = sparse[5]"})
    ParseRtableOptions(Parse(o), &s);
  // The band widths stay as they were left: triangular sets no parameter,
  // sparse[5] sets the reserve and clears the qualifier.
  EXPECT_EQ(ChangedFields(s), "code=3 storage=0 p1=5 p2=0");
  ParseRtableOptions(Parse("storage = sparse[upper]"), &s);
  EXPECT_EQ(ChangedFields(s), "code=3 storage=0 p1=5 p2=1") << "no integer: the reserve is kept";
  ParseRtableOptions(Parse("storage = sparse"), &s);
  EXPECT_EQ(ChangedFields(s), "code=3 storage=0 p2=0") << "plain sparse: no reserve";
  ParseRtableOptions(Parse("datatype = string"), &s);
  EXPECT_EQ(ChangedFields(s), "expr=string storage=0 p2=0");
}

// Fields set before the error stay set.
TEST_F(RtableOptions, AnErrorLeavesEarlierFieldsSet) {
  RtableSettings s = DefaultSettings();
  s.storageParam1 = 9;
  EXPECT_EQ(Raised([&] { ParseRtableOptions(Parse("storage = sparse[7, upper, x]"), &s); }),
            "unrecognized sparse storage qualifier, x");
  EXPECT_EQ(ChangedFields(s), "storage=0 p1=9 p2=0");
}

// The datatype rules without the option syntax: hardware codes only.
TEST_F(RtableOptions, ParseRtableDatatypeAnswersHardwareCodesOnly) {
  const struct {
    const char *setting, *value;
    int answer, code;
    const char *raised;  // with errors asked for; without, the answer is 0
  } cases[] = {
      {"false", "hfloat", 1, 6, ""},
      {"false", "double", 1, 6, ""},
      {"false", "complex(hfloat)", 1, 7, ""},
      {"false", "float[4]", 1, 8, ""},
      {"false", "integer[8]", 1, 5, ""},
      {"false", "boolean[2]", 1, 3, ""},
      {"false", "float", 0, 0, ""},
      {"true", "float", 1, 6, ""},
      {"true", "complex(double)", 1, 7, ""},
      {"false", "complex(double)", 0, 0, ""},
      {"false", "complex(float)", 0, 0, ""},
      {"false", "foo[3]", 0, 0, ""},
      {"false", "anything", 0, 0, ""},
      {"false", "integer[3]", 0, 0, "n should be 1, 2, 4, or 8 for integer[n]"},
      {"false", "float[x]", 0, 0, "n should be an integer for float[n]"},
      {"false", "complex[x]", 0, 0, "n should be an integer for complex[n]"},
      {"false", "complex[16]", 0, 0, "n should be 8 for complex[n]"},
      {"false", "float[16]", 0, 0, "n should be 4 or 8 for float[n]"},
      {"false", "f(x)[1]", 0, 0, "unrecognized datatype option, f(x)[1]"},
  };
  for (const auto &c : cases) {
    HardwareFloatsScope scope(c.setting);
    DAG v = Parse(c.value);
    for (int raise : {1, 0}) {
      int32_t code = -7;
      int answer = -1;
      std::string raised = Raised([&] { answer = ParseRtableDatatype(v, &code, raise); });
      if (raise && *c.raised) {
        EXPECT_EQ(raised, c.raised) << c.value;
        continue;
      }
      EXPECT_EQ(raised, "") << c.value << " raise=" << raise;
      EXPECT_EQ(answer, c.answer) << c.value << " raise=" << raise;
      EXPECT_EQ(code, c.answer ? c.code : -7) << c.value << ": the output is left alone for 0";
    }
  }
}

}  // namespace
