// The catalogue of the builtins' message texts that users and library code
// match byte for byte: the nine argument wordings and the texts whose spelling
// is easy to get wrong (a comma, "it's", a backquote and a quote).
#include <gtest/gtest.h>

#include <string>

#include "builtins/builtin_messages.h"

namespace {

TEST(BuiltinMessages, Catalogue) {
  struct Entry { const char *text; const char *expected; };
  const Entry entries[] = {
      {kMsgArgumentsExpectOne, "invalid input: %1 expects %2 argument, but received %3"},
      {kMsgArgumentsExpectExactly, "invalid input: %1 expects %2 arguments, but received %3"},
      {kMsgArgumentsExpectAtLeast, "invalid input: %1 expects %2 or more arguments, but received %3"},
      {kMsgArgumentsExpectEither, "invalid input: %1 expects %2 or %3 arguments, but received %4"},
      {kMsgArgumentsExpectBetween, "invalid input: %1 expects between %2 and %3 arguments, but received %4"},
      {kMsgArgumentNamedTyped, "invalid input: %1 expects its %-2 argument, %3, to be of type %4, but received %5"},
      {kMsgArgumentTyped, "invalid input: %1 expects its %-2 argument, to be of type %3, but received %4"},
      {kMsgArgumentNamedUntyped, "invalid input: %1 received %2, which is not valid for its %-3 argument, %4"},
      {kMsgArgumentUntyped, "invalid input: %1 received %2, which is not valid for its %-3 argument"},
      {kMsgUserinfoMember,
       "invalid input: %1 expects a name or indexed type for op(%2) of it's 2nd argument, but received %3"},
      {kMsgIndexedNotTable, "arguments of type `indexed' must refer to tables or arrays"},
      {kMsgNotAssignable, "cannot unassign `%1' (argument must be assignable)"},
      {kMsgNewtable, "`index/newtable` not assigned a procedure"},
      {kMsgLastread, "rhs of \"lastread\" option must be an assignable name"},
      {kMsgStringSecondArgument, "string expected as second argument"},
      {kMsgExternalLibraryNotOpen, "external library, %1, is not open"},
      {kMsgToInertSecond, "second argument must be 'exclude'=[...], or 'include'=[...], but got %1"},
      {kMsgInvalidOptions, "in (%1) invalid options sequence, %2"},
      {kMsgNotBuiltin, "not a built-in function (%1)"},
      {kMsgFunctionNameExpected, "function name expected"},
      {kMsgSecondArgumentList, "second argument must be a list"},
      {kMsgUnsupportedBuiltinCode, "invalid input: unsupported builtin code"},
      {kMsgModuleExpectedForMember, "`%1` does not evaluate to a module"},
      {kMsgPlotDataExpected,
       "invalid input: %1 expects its %-2 argument, to be a plot data structure, but received %3"},
      {kMsgPiecewiseParameters, "piecewise takes at least 2 parameters"},
      {kMsgPiecewiseIndexLength, "invalid input: expected piecewise[] index to be length 0 or 1"},
      {kMsgPiecewiseUndefined, "function is not defined for this argument"},
      {kMsgTestzeroBoolean, "Testzero should return a boolean"},
      {kMsgElementwiseMissingFunction,
       "invalid input: ~ elementwise command called without identifying the function to apply; i.e., [f] is "
       "missing from call `~`[f](...)"},
      {kMsgElementwiseMultipleIndices,
       "invalid input: ~ elementwise command called with multiple indices; unable to determine which function to "
       "apply"},
      {kMsgElementwiseTableMix, "tables cannot be mixed with other container objects in an elementwise operation"},
      {kMsgElementwiseOneTable, "only one table argument allowed in an elementwise operation"},
      {kMsgElementwiseDimensions,
       "number of dimensions must be the same for all container objects in an elementwise operation"},
      {kMsgElementwiseBounds, "dimension bounds must be the same for all container objects in an elementwise operation"},
      {kMsgElementwiseTooManyDimensions, "number of dimensions must be at most 64 in an elementwise operation"},
      {kMsgAnonymousBuiltinKey, "anonymous builtin key expected"},
      {kMsgHFloatForBase2,
       "invalid input: the first argument must be of type hfloat when the `base` argument is set to 2"},
      {kMsgUnrecognisedTableOption, "unrecognized table option %1"},
      {kMsgEnvironmentProtected, "an Environment variable cannot be protected"},
      {kMsgModuleAttributes, "module attributes can only be queried"},
      {kMsgListingInitializerEquation, "invalid input: %1 expects an equation for all elements of the initializer, but received %2 at entry %3"},
      {kMsgListingMethodLengths, "indices and entries returned sequences of different lengths"},
      {kMsgListingIndexNotList, "indices method returned an index not enclosed in a list"},
      {kMsgListingEntryNotList, "entries method returned an index not enclosed in a list"},
      {kMsgRandomFunctionId, "first argument to RandNumberInterface must be a positive integer"},
      {kMsgUnexpectedArgumentList, "unexpected argument(s): %1"},
      {kMsgPositiveIntegerForSeed, "positive integer expected for seed"},
      {kMsgInvalidRandomState, "invalid rtable for random number generator state"},
      {kMsgRandomRangeOrder, "invalid range specified, end points out of order"},
      {kMsgMinMaxNumericString, "cannot mix numeric and string arguments to %1"},
      {kMsgMinMaxNumericBoolean, "cannot mix numeric and boolean arguments to %1"},
      {kMsgMinMaxStringBoolean, "cannot mix string and boolean arguments to %1"},
      {kMsgMinMaxComplex, "complex argument to max/min"},
      {kMsgMinMaxObjectFail, "object %1 method returned FAIL"},
      {kMsgMinMaxObjectLess, "object `<` method returned something other than true or false"},
      {kMsgMinMaxEmptyIndex, "invalid input: no index for max or min element of an empty list or set"},
      {kMsgSearchTextArguments, "invalid arguments for searchtext"},
      {kMsgSearchTextRange, "invalid range argument for searchtext"},
      {kMsgSearchTextBounds, "incorrect searching range in searchtext"},
      {kMsgTimeCurrentArguments, "invalid input: time[current] does not accept arguemnts"},
      {kMsgConvertFloatBytes, "unable to convert to %1-byte hardware float before converting to byte list"},
      {kMsgConvertByteList, "byte list must contain only integers in the range -128..255"},
      {kMsgConvertBytesOperand, "object to be converted must be a name, string, list, or floating point number"},
      {kMsgConvertUnrecognised, "unrecognized conversion: %1"},
      {kMsgMinMaxEmptyRtableIndex, "invalid input: no index for max or min element of an empty %1"},
      {kMsgMinMaxUndecided, "unable to decide a single unambiguous min or max value"},
      {kMsgMinMaxUnreachable, "%1 value cannot be reached via a one-level index"},
      {kMsgMinMaxLevels,
       "invalid input: too many levels of indexing; use max/min[option1,option2] rather than max/min[option1][option2]"},
      {kMsgMinMaxOption, "invalid input: unrecognized max/min[option] %1"},
      {kMsgRememberTableIdRequired, "RememberTable function id required"},
      {kMsgRememberTableIdPositive, "RememberTable function id must be a positive integer"},
      {kMsgRememberTableIdTooLarge, "integer too large for RememberTable function id"},
      {kMsgUIUtilsIdRequired, "UIUtils function id required"},
      {kMsgUIUtilsIdPositive, "UIUtils function id must be a positive integer"},
      {kMsgUIUtilsIdTooLarge, "integer too large for UIUtils function id"},
      {kMsgUIUtilsOneArgument, "invalid input: exactly one argument expected"},
      {kMsgUIUtilsWorkbookString, "invalid input: string expected for wb argument"},
      {kMsgUIUtilsUnrecognisedCode, "invalid input: unrecognized code %1"},
  };
  for (const Entry &e : entries) EXPECT_STREQ(e.text, e.expected);
}

}  // namespace
