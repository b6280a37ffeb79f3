#include <gtest/gtest.h>
#include "link/krf.h"
#include "../plot/plot_records_support.h"
TEST(Tmp, Render) {
  InstallPredefinedNames(0);
  DAG plot = plot_test::Operands("POLYGONS([[0,0],[1,0],[0.5,0.8]]), CURVES([[0,0],[1,1]])");
  DAG r = RenderPlotToCommandString(plot, 2);
  printf("[%s]\n", DagText(DagOp(r, 1)));
}
