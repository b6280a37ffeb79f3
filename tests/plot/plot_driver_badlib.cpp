// A library that is no plot device driver: it has no driver entry.
extern "C" __attribute__((visibility("default"))) int kovraPlotTestNoDriver() { return 0; }
