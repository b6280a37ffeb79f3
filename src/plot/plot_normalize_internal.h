// The writers of the plot normal form, for the normaliser's tests: each
// reads a converted record and builds plot elements of ordinary DAG nodes.
#pragma once

#include "plot/plot.h"

// The elements of a converted plot in normal form (NormalizePlot after the
// conversion), with the conversion state's current option references moved
// as the writing goes.
DAG WriteNormalForm(PlotRecord *plot);

DAG NormalizeGrid(PlotRecord *plot, PlotObject *object);
DAG NormalizeMesh(PlotRecord *plot, PlotObject *object);
DAG NormalizePoints(PlotRecord *plot, PlotObject *object);
DAG NormalizeCurves(PlotRecord *plot, PlotObject *object);
DAG NormalizeText(PlotRecord *plot, PlotObject *object);
DAG NormalizePolygons(PlotRecord *plot, PlotObject *object);
DAG NormalizeIsosurface(PlotRecord *plot, PlotObject *object);
