// Shared by the record and option tests: a plot record in an area of the
// test's own, plot operands from text routed one by one as the conversion
// routes them, and the text of the error an operand raises.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "parse/parse.h"
#include "plot/plot.h"
#include "plot/plot_internal.h"
#include "simplify/simplify.h"

namespace plot_test {

inline DAG Parse(const std::string &text) {
  return Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState());
}

// The operand sequence of "PLOT(operands)".
inline DAG Operands(const std::string &operands) { return DagOp(Parse("PLOT(" + operands + ")"), 2); }

// The error message raised by body, "" when it raised none.
template <class F>
std::string Raised(F &&body) {
  int code = RunTrapped(body);
  return code == 0 ? "" : LastErrorMessage(CurrentThreadState());
}

class PlotRecordTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) InstallPredefinedNames(0);
    installed = true;
  }
  void SetUp() override { area = area_create(0, "plot"); }
  void TearDown() override { area_dispose(area); }

  static void Route(PlotRecord *plot, DAG operands) {
    for (int64_t i = 1; i <= PlotArgCount(operands); i++) ConvertPlotOperand(plot, PlotArg(operands, i));
  }
  // A fresh record with every operand of the text routed into it. The record
  // keeps only copies of texts and numbers: a test that reads a DAG the
  // record holds parses and routes the operands itself, so that they stay on
  // its stack (the fixture lives on the C++ heap, which is no root).
  PlotRecord *Options(int64_t dimension, const std::string &operands) {
    plot = NewPlotRecord(dimension, area);
    DAG sequence = Operands(operands);
    Route(plot, sequence);
    return plot;
  }
  // The message the operands raise on a fresh record ("" for none).
  std::string Error(int64_t dimension, const std::string &operands) {
    return Raised([&] { Options(dimension, operands); });
  }

  MemoryArea *area = nullptr;
  PlotRecord *plot = nullptr;
};

}  // namespace plot_test
